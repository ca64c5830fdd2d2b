// Path patterns of guidance rules and catalogue scopes. Both levels avoid backtracking search:
// segments through a table over (pattern position, path position), bytes through the one
// segment matcher.
#include "storage/guidance/guidance_path_glob.h"

#include <vector>

#include "base/text/segment_glob.h"

namespace quillmark::storage::guidance {
namespace {

// Every segment counts, the empty ones included.
std::vector<std::string_view> split_segments(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

} // namespace

bool match_path_segments(std::span<const std::string_view> pattern, std::span<const std::string_view> path) {
    const std::size_t rows = pattern.size();
    const std::size_t cols = path.size();
    // next[j]: pattern[i + 1..] matches path[j..]; filled from the end of the pattern backwards.
    std::vector<char> next(cols + 1, 0);
    std::vector<char> here(cols + 1, 0);
    next[cols] = 1;
    for (std::size_t i = rows; i-- > 0;) {
        const bool globstar = pattern[i] == "**";
        here[cols] = globstar ? next[cols] : 0;
        for (std::size_t j = cols; j-- > 0;) {
            if (globstar) {
                here[j] = next[j] || here[j + 1];
                continue;
            }
            // The segment test runs only where the rest could still match.
            here[j] = next[j + 1] && base::match_segment_glob(pattern[i], path[j]);
        }
        next.swap(here);
    }
    return next[0] != 0;
}

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
    const auto pattern_segments = split_segments(pattern);
    const auto path_segments = split_segments(path);
    return match_path_segments(pattern_segments, path_segments);
}

} // namespace quillmark::storage::guidance
