// The scalar test of one place where a keyword assignment may begin.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

inline constexpr unsigned char kLongS0 = 0xC5, kLongS1 = 0xBF; // U+017F, which matches s without case
inline constexpr unsigned char kKelvin0 = 0xE2;                 // U+212A, which matches k without case

// The byte at `i`, or 0 past the end, so that the checks may look a few bytes ahead freely.
inline unsigned char byte_at(std::string_view text, std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// When a keyword may begin at `k` (its first three characters, compared without case), the
// character before it is not an ASCII letter, digit, underscore or hyphen (and is valid UTF-8),
// and white space, '=' or ':' may follow one of its spellings: appends the offset where the
// keyword row's match would start (the character before, or 0), unless it is already the last.
void consider_keyword_at(std::string_view text, std::size_t k, std::vector<std::size_t>& starts);

} // namespace quillmark::secrets
