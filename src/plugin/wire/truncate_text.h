// Bounding texts a plug-in sends before they are kept or shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmark::plugin::wire {

inline constexpr std::size_t kMaxErrorTextBytes = 4096;

// The text unchanged when it has at most 4096 bytes; else cut at the last UTF-8 character
// boundary at or before byte 4096, with "..." appended.
std::string truncate_text(std::string_view text);

} // namespace quillmark::plugin::wire
