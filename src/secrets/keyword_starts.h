// Where a keyword assignment can begin: the keyword row is tried, anchored, only at the starts
// this finds, instead of at every byte of the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

// The byte offsets, ascending and distinct, at which a match of the keyword row can start:
// offset 0 when a keyword may begin there, and the start of the character just before every
// place where one of "password", "passwd", "secret", "token" or "api" may begin (compared
// without case, the Unicode long s and Kelvin sign included), unless that character is an ASCII
// letter, digit, underscore or hyphen or is not valid UTF-8. Every real match starts at one of
// these offsets; most offsets then fail the anchored match.
std::vector<std::size_t> keyword_match_starts(std::string_view text);

} // namespace quillmark::secrets
