// Resolving the programs of .mcp.json and the SessionStart hook as the agent would.
#include "agents/registration/registered_programs.h"

#include "agents/agent_file.h"
#include "agents/registration/hook_settings.h"
#include "agents/registration/mcp_registration.h"
#include "agents/registration/shell_words.h"
#include "base/json/json.h"
#include "base/process/process_launch.h"

namespace quillmark::agents {
namespace fs = std::filesystem;
using base::Json;

namespace {

// Finds programs that the project's agent files name but that cannot be resolved. Both listing
// functions read a JSON file, pick out command names and pass each to unresolvable_program, which
// returns a reason or nothing. A file that cannot be read or parsed gives an empty list, so an
// empty result does not prove that a registration exists.
constexpr std::string_view kMcpServerName = "quillmark";

std::optional<Json> read_json(const fs::path& path) {
    auto text = read_agent_file(path);
    if (!text.ok()) return std::nullopt;
    auto document = base::parse_json(*text);
    if (!document.ok() || !document->is_object()) return std::nullopt;
    return std::move(document).value();
}

} // namespace

std::optional<std::string> unresolvable_program(const fs::path& root, const std::string& program) {
    if (program.empty()) return "empty program name";
    // Bare names and absolute paths go through as they are. A relative path is joined to the root
    // first: "bin/x" under /p becomes /p/bin/x. Without that, it would be looked up from this
    // process's own working directory.
    if (program.find('/') == std::string::npos || program.front() == '/')
        return base::detail::unresolvable_reason(program);
    return base::detail::unresolvable_reason((root / program).string());
}

std::vector<MissingProgram> missing_mcp_programs(const fs::path& root) {
    auto document = read_json(root / ".mcp.json");
    if (!document) return {};
    auto servers = document->find("mcpServers");
    if (servers == document->end() || !servers->is_object()) return {};
    std::vector<MissingProgram> missing;
    for (const auto& [name, entry] : servers->items()) {
        if (!entry.is_object()) continue;
        auto command = entry.find("command");
        // Servers without a string command start no program that could be looked up, so they are
        // skipped and not reported.
        if (command == entry.end() || !command->is_string()) continue;
        const std::string program = command->get<std::string>();
        // The last field marks each entry not named "quillmark" as a sibling's, which makes it a
        // warning and not a problem.
        if (auto reason = unresolvable_program(root, program))
            missing.push_back({name, program, std::move(*reason), name != kMcpServerName});
    }
    return missing;
}

std::vector<MissingProgram> missing_hook_programs(const fs::path& root) {
    auto document = read_json(root / ".claude" / "settings.json");
    if (!document) return {};
    std::vector<MissingProgram> missing;
    for (const auto& command : find_session_start_commands(*document)) {
        // Only a hook that starts this program itself; one that runs a shell line of its own
        // (`cd x && ...`) is the user's.
        auto leading = leading_shell_word(command);
        // The first word decides: in `cd x && quillmark hook session-start` it is `cd`, so the
        // hook is passed over. The word is also what gets resolved, not the whole command line.
        if (!leading || !is_quillmark_command(leading->word)) continue;
        if (auto reason = unresolvable_program(root, leading->word))
            missing.push_back({std::string(kHookEntry), leading->word, std::move(*reason), false});
    }
    return missing;
}

} // namespace quillmark::agents
