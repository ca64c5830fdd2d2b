// The marker comments that delimit the managed spans of CLAUDE.md and AGENTS.md, ours
// ("quillmark") and other tools', and the text operations on them that never cross another
// tool's span.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark::agents {

inline constexpr std::string_view kLastWriterMarker = "<!-- quillmark:last-writer:quillmark install -->";
inline constexpr std::string_view kCloseMarker = "<!-- /quillmark:instructions -->";

struct InstructionMarker {
    std::string tool; // ASCII lower case
    size_t offset = 0;
    bool closing = false;
};

// The marker lines of the text, in order.
std::vector<InstructionMarker> scan_instruction_markers(std::string_view text);

// The first own opening marker outside every foreign block.
std::optional<size_t> find_own_block_start(std::string_view text);

// Start and end (after its line feed) of the first line after `offset` that is exactly the
// closing marker once trimmed.
std::optional<std::pair<size_t, size_t>> find_closing_marker(std::string_view text, size_t offset);

// The first foreign opening marker at or after `position` that a later closing marker of the
// same tool ends; the text's length when there is none.
size_t next_foreign_block_start(std::string_view text, size_t position);

// The text without its complete own blocks.
std::string strip_managed_blocks(std::string_view text);

// The text, a blank line's worth of separation, the block and one line feed.
std::string append_managed_block(std::string_view text, std::string_view block);

// Every line that opens an own block removed, the rest kept.
std::string drop_opening_marker_lines(std::string_view text);

// The block body (the last-writer marker and the instructions) and the whole managed block.
std::string instruction_block_body();
std::string managed_block();

} // namespace quillmark::agents
