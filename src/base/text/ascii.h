// Comparisons of protocol words (header names, host names, enum spellings) that ignore the case
// of ASCII letters only, the same in every locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmark::base {

constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z folded to a-z; every other byte, UTF-8 ones included, stays as it is.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Equal once A-Z are folded to a-z; every other byte compares as itself.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// The bytes an HTTP field value may hold beyond visible ASCII, the space and the tab: none, or
// also those above 0x7F (obsolete text, which a client may pass on but a reader may refuse).
enum class HeaderBytes { Ascii, WithObsText };

// Whether `value` can stand as an HTTP field value: no control byte but the tab, no DEL, and
// bytes above 0x7F only when `allowed` says so. Anything else would split, end or garble the
// header.
constexpr bool is_header_value_text(std::string_view value, HeaderBytes allowed = HeaderBytes::Ascii) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\t' || (byte >= 0x20 && byte <= 0x7E)) continue;
        if (byte >= 0x80 && allowed == HeaderBytes::WithObsText) continue;
        return false;
    }
    return true;
}

// `text` without the spaces and tabs around it (HTTP's optional white space).
constexpr std::string_view trim_ascii_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// `text` without the ASCII white space around it (C's isspace in the C locale: space, tab, line
// feed, carriage return, form feed, vertical tab), for lines a tool printed or a file holds.
constexpr std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

} // namespace quillmark::base
