// Trimming of Unicode white space at both ends of a text, as values read from family files
// (kest.toml, port files, settings) are compared after it.
#pragma once

#include <string_view>
#include <vector>

namespace quillmark::base {

// The text without leading and trailing characters of the Unicode White_Space property.
// Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when nothing is left of `text` after that trim.
bool is_blank(std::string_view text);

// The words between runs of such white space, empty ones dropped.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

} // namespace quillmark::base
