// This program's MCP server registered with Codex: the [mcp_servers.quillmark] table of the
// user's config.toml, edited line by line so that every other byte of the file stays.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::agents {

struct CodexConfigLocation {
    std::filesystem::path path;
    // The directory the file must stay inside: HOME for the default location, nothing for a
    // path the user named.
    std::optional<std::filesystem::path> confine_to;
};

// QUILLMARK_CODEX_CONFIG when set, else $HOME/.codex/config.toml; an error without either.
base::Result<CodexConfigLocation> codex_config_path();

// The three-line table for this command value.
std::string codex_block(std::string_view command);

// The current text with the table replaced by (or extended with) the block; every line outside
// the old table keeps its bytes.
std::string codex_text_with_block(std::string_view current, std::string_view block);

// Brings the table up to date; true when the file was written. A file that does not parse as
// TOML, or an edit that would change anything but the table, is refused and left unchanged.
base::Result<bool> upsert_codex_config(const CodexConfigLocation& location);

} // namespace quillmark::agents
