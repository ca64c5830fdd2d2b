// Comparisons of protocol words (header names, host names, enum spellings) that ignore the case
// of ASCII letters only, the same in every locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::base {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal once A-Z are folded to a-z; every other byte compares as itself.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// `text` without the spaces and tabs around it (HTTP's optional white space).
constexpr std::string_view trim_ascii_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace quillmark::base
