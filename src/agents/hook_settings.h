// The SessionStart hook in the project's .claude/settings.json that runs
// `quillmark hook session-start` for this project when an agent session starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace quillmark::agents {

enum class HookStatus { Present, Stale, Missing, Unparseable };

// "quillmark hook session-start --path '<canonical root>'", shell-quoted.
std::string session_start_command(const std::filesystem::path& root);

// The command strings of every hook that is this program's, in document order.
std::vector<std::string> find_session_start_commands(const base::Json& document);

// Never fails and never writes.
HookStatus check_session_start_hook(const std::filesystem::path& root);

// Leaves exactly one current hook of ours; true when the file was written. Foreign groups and
// hooks are kept; a file of the wrong shape, or a symbolic link, is refused unchanged.
base::Result<bool> merge_session_start_hook(const std::filesystem::path& root);

} // namespace quillmark::agents
