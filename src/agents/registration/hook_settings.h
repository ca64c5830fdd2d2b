// The SessionStart hook in the project's .claude/settings.json that runs
// `quillmark hook session-start` for this project when an agent session starts.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::agents {

enum class HookStatus { Present, Stale, Missing, Unparseable };

// "<program> hook session-start --path '<canonical root>'", shell-quoted, with the program named
// as the MCP registration names it (mcp_server_command): a hook must start where the agent's
// PATH holds no quillmark, as the server does.
std::string session_start_command(const std::filesystem::path& root);
std::string session_start_command(const std::filesystem::path& root, std::string_view program);

// The command strings of every hook that is this program's, in document order.
std::vector<std::string> find_session_start_commands(const base::Json& document);

// Never fails and never writes.
HookStatus check_session_start_hook(const std::filesystem::path& root);

// Leaves exactly one current hook of ours; true when the file was written. Foreign groups and
// hooks are kept; a file of the wrong shape, or a symbolic link, is refused unchanged.
base::Result<bool> merge_session_start_hook(const std::filesystem::path& root);

} // namespace quillmark::agents
