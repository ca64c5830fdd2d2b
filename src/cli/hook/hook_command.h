// `quillmark hook session-start`: the orientation lines a new agent session starts with (the
// index's size and freshness, or what to run when there is none), after keeping an installed
// skill pack in step with this executable. It never fails and never writes the index.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli::hook {

// The status lines (hook_status.h), with anything thrown while probing logged and answered as
// an index that cannot be opened: what the hook prints and the doctor reports never depends on
// an escaping exception.
std::vector<std::string> session_lines_caught(const std::filesystem::path& root);
// What the agent must hear first when serve would not start or analyze would not run with the
// project's quillmark.yaml: a line saying so, then the loader's messages; nothing when both load.
std::vector<std::string> configuration_lines(const std::filesystem::path& root);
// Re-syncs the skill packs, prints the configuration and status lines; always succeeds.
void run_session_start_hook(const std::filesystem::path& root);

} // namespace quillmark::cli::hook
