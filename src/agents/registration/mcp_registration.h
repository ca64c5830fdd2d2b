// This program's MCP server registered with Claude Code (the "quillmark" entry of the project's
// .mcp.json), and the verdict on how far an existing registration is current.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::agents {

enum class McpJsonStatus { Present, Stale, UnrecognizedCommand, Missing, Unparseable };

// The running executable's path when its file name is "quillmark" or "quillmark.exe", else the
// bare name "quillmark" for the agent to find on PATH.
std::string mcp_server_command();

// Whether the command's last normal path component is exactly "quillmark" or "quillmark.exe".
bool is_quillmark_command(std::string_view command);

// Whether the string elements of `args`, in order and skipping other elements, are exactly
// the one string "serve".
bool args_are_serve(const base::Json& args);

// The entry names the current command and its arguments are "serve".
bool mcp_entry_is_current(const base::Json& entry);

// Brings the root's .mcp.json entry up to date; true when the file was written. Everything not
// ours is kept; a file of the wrong shape, or a symbolic link, is refused unchanged.
base::Result<bool> upsert_mcp_json(const std::filesystem::path& root);

// Never fails and never writes.
McpJsonStatus check_mcp_json(const std::filesystem::path& root);

// The entry's "command" string, or nothing.
std::optional<std::string> registered_mcp_command(const std::filesystem::path& root);

} // namespace quillmark::agents
