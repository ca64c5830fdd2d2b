// Byte classes and line positions that the detector's readings of a text share.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::secrets {

// A blank within a line: space, tab, carriage return, form feed or vertical tab.
inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A quote that can open a string literal in the languages scanned.
inline bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The offset just after the last line feed before `at`, or 0.
inline std::size_t line_start_of(std::string_view text, std::size_t at) {
    while (at > 0 && text[at - 1] != '\n') --at;
    return at;
}

} // namespace quillmark::secrets
