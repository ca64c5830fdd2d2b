// The programs the agent surfaces tell an agent to start (the servers of .mcp.json, this
// program's SessionStart hook), and which of them cannot be found where the agent would look.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::agents {

// Why `program`, as an entry of the project at `root` names it, cannot be started: an absolute
// path that is missing or not an executable file, a relative one likewise (taken against the
// root, where agents start), or a bare name not on PATH. Nothing when it can be.
std::optional<std::string> unresolvable_program(const std::filesystem::path& root, const std::string& program);

// The entry name of a missing program that the SessionStart hook names.
inline constexpr std::string_view kHookEntry = "SessionStart hook";

// A registered program that cannot be found.
struct MissingProgram {
    std::string entry;   // the server's name in .mcp.json, or kHookEntry
    std::string program; // as the entry names it
    std::string reason;
    bool sibling = false; // another tool's binding (a warning), not this program's own (a problem)
};

// The .mcp.json servers whose string `command` cannot be found, in name order; the "quillmark"
// entry is this program's own, every other a sibling's. Never fails: an unreadable file has none.
std::vector<MissingProgram> missing_mcp_programs(const std::filesystem::path& root);

// This program's SessionStart hooks in .claude/settings.json whose first word cannot be found.
std::vector<MissingProgram> missing_hook_programs(const std::filesystem::path& root);

} // namespace quillmark::agents
