// Source text as the tools read it: lines split at line feeds with one carriage return dropped,
// the recomputed content hash of an entity, and the bounded text of one line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"

namespace quillmark::mcp {

// The longest line text a per-site check shows.
inline constexpr std::size_t kMaxLineTextBytes = 4096;

// The lines of `text`: split at every line feed, one carriage return removed from the end of
// each, no empty last line after a final line feed.
std::vector<std::string_view> split_source_lines(std::string_view text);

// Line `n` (1-based) without its terminator; empty when the text has fewer lines.
std::string_view nth_line_text(std::string_view text, std::size_t n);

// At most kMaxLineTextBytes bytes of valid UTF-8 `line`, never ending inside a character.
std::string_view bounded_line_text(std::string_view line);

// The hash the entity's content has now: for a core file or a file-scope entity the BLAKE3 of
// every byte, else of its lines joined with "\n" when the text is UTF-8 and the bounds lie in
// it; none otherwise.
std::optional<std::string> current_content_hash(const storage::EntityRecord& entity, std::string_view bytes,
                                                std::optional<std::string_view> text);

} // namespace quillmark::mcp
