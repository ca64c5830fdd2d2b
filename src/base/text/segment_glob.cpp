// Matching avoids backtracking search: the last-star restart never revisits more than one star's
// choices.
#include "base/text/segment_glob.h"

namespace quillmark::base {

bool match_segment_glob(std::string_view pattern, std::string_view segment) {
    std::size_t p = 0;
    std::size_t s = 0;
    // Where the last star stood and which segment byte it was last made to end before. A later
    // star makes every earlier star's choice final, so only the last one is ever widened:
    // at most one pass of the segment per pattern position.
    std::size_t star = std::string_view::npos;
    std::size_t star_end = 0;
    while (s < segment.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_end = s;
            continue;
        }
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == segment[s])) {
            ++p;
            ++s;
            continue;
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        s = ++star_end;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

} // namespace quillmark::base
