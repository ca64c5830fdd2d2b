// The two shapes that pass the entropy test without being secrets.
#include "secrets/detector/candidate_filters.h"

#include <array>

#include "base/text/ascii.h"

namespace quillmark::secrets {
namespace {

unsigned char folded(char c) {
    return static_cast<unsigned char>(base::ascii_lower(c));
}

// Bytes that can stand inside a URL written in text: no blank, control byte, quote or angle
// bracket ends it before them.
bool url_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7f) return false;
    return c != '"' && c != '\'' && c != '`' && c != '<' && c != '>';
}

// How far back a URL's scheme is looked for; longer tokens are not URLs anyone writes.
constexpr std::size_t kMaxUrlPrefix = 2048;

bool inside_url(std::string_view text, std::size_t marker_start) {
    const std::size_t floor = marker_start > kMaxUrlPrefix ? marker_start - kMaxUrlPrefix : 0;
    for (std::size_t i = marker_start; i > floor && url_byte(text[i - 1]); --i) {
        // "://" whose colon sits at i - 1, after at least one scheme byte.
        if (text[i - 1] == ':' && i >= 2 && text.substr(i, 2) == "//" && url_byte(text[i - 2])) return true;
    }
    return false;
}

} // namespace

bool holds_ordered_run(std::string_view candidate) {
    std::size_t run = 1;
    for (std::size_t i = 1; i < candidate.size(); ++i) {
        run = folded(candidate[i]) >= folded(candidate[i - 1]) ? run + 1 : 1;
        if (run >= kOrderedRunMin) return true;
    }
    return false;
}

bool is_repository_url_segment(std::string_view text, std::size_t start, std::size_t end) {
    // The segment goes on past the candidate when a byte that may continue it follows.
    if (end < text.size()) {
        const char next = text[end];
        if (next == '-' || next == '~' || next == '%' || next == '+' || next == '@') return false;
    }
    static constexpr std::array<std::string_view, 4> kMarkers = {"/commit/", "/commits/", "/blob/", "/tree/"};
    const std::string_view before = text.substr(0, start);
    for (std::string_view marker : kMarkers)
        if (before.ends_with(marker)) return inside_url(text, start - marker.size());
    return false;
}

} // namespace quillmark::secrets
