// Building, finding and merging the SessionStart hook.
#include "agents/registration/hook_settings.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include "agents/agent_file.h"
#include "agents/registration/mcp_registration.h"
#include "agents/registration/shell_words.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"

namespace quillmark::agents {
namespace fs = std::filesystem;
using base::Json;

namespace {

// Builds the SessionStart command for a project, recognises earlier forms of it in
// .claude/settings.json, and brings that file to a single current entry. Checking and merging
// share the same recognition, which yields group and hook indexes in document order, and the same
// command builder, so what a merge writes is what a check expects. The merge settles the whole
// document in memory first and touches the disk only if something changed.
constexpr std::string_view kHookMarker = "quillmark hook session-start";
// The leading space is part of the rule: it separates the words from the program when the command
// is built, and must follow the program's word when one is recognised.
constexpr std::string_view kHookWords = " hook session-start";

// Ours: a command running `quillmark hook session-start` (the bare-name form of older installs
// among them), or this program named by its path followed by the hook's words.
bool is_our_command(std::string_view command) {
    if (command.find(kHookMarker) != std::string_view::npos) return true;
    // Covers a quoted program path. In '/opt/my tools/quillmark' hook session-start the closing
    // quote stands between the name and the words, so the plain search above misses it.
    auto leading = leading_shell_word(command);
    return leading && is_quillmark_command(leading->word) && leading->rest.starts_with(kHookWords);
}

bool is_ours(const Json& hook) {
    if (!hook.is_object() || !hook.contains("command") || !hook["command"].is_string()) return false;
    return is_our_command(hook["command"].get<std::string>());
}

// (group index, hook index) of every hook of ours, in document order.
std::vector<std::pair<size_t, size_t>> our_positions(const Json& session_start) {
    std::vector<std::pair<size_t, size_t>> out;
    for (size_t g = 0; g < session_start.size(); ++g) {
        const Json& group = session_start[g];
        // Groups of another shape are passed over, so the merge neither counts nor edits them.
        if (!group.is_object() || !group.contains("hooks") || !group["hooks"].is_array()) continue;
        for (size_t h = 0; h < group["hooks"].size(); ++h)
            if (is_ours(group["hooks"][h])) out.emplace_back(g, h);
    }
    return out;
}

Json new_group(const std::string& command) {
    return Json{{"hooks", Json::array({Json{{"type", "command"}, {"command", command}}})}};
}

} // namespace

std::string session_start_command(const fs::path& root) { return session_start_command(root, mcp_server_command()); }

std::string session_start_command(const fs::path& root, std::string_view program) {
    std::error_code ec;
    // A root reached through a link or a relative path gives the same command as its real path,
    // which the exact comparison in the check needs. If it cannot be resolved, the path is used as
    // given.
    fs::path canonical = fs::canonical(root, ec);
    if (ec) canonical = root;
    return shell_word(program) + std::string(kHookWords) + " --path " + single_quoted(base::utf8::lossy(canonical.string()));
}

std::vector<std::string> find_session_start_commands(const Json& document) {
    if (!document.is_object() || !document.contains("hooks") || !document["hooks"].is_object()) return {};
    const Json& hooks = document["hooks"];
    if (!hooks.contains("SessionStart") || !hooks["SessionStart"].is_array()) return {};
    const Json& session_start = hooks["SessionStart"];
    std::vector<std::string> out;
    for (auto [g, h] : our_positions(session_start))
        out.push_back(session_start[g]["hooks"][h]["command"].get<std::string>());
    return out;
}

HookStatus check_session_start_hook(const fs::path& root) {
    auto text = read_agent_file(root / ".claude" / "settings.json");
    if (!text.ok() || base::trim_unicode_whitespace(*text).empty()) return HookStatus::Missing;
    auto document = base::parse_json(*text);
    if (!document.ok()) return HookStatus::Unparseable;
    auto commands = find_session_start_commands(*document);
    if (commands.empty()) return HookStatus::Missing;
    // Several hooks of ours are stale even if one of them is current, because a merge would still
    // remove the extras.
    if (commands.size() > 1) return HookStatus::Stale;
    return commands.front() == session_start_command(root) ? HookStatus::Present : HookStatus::Stale;
}

base::Result<bool> merge_session_start_hook(const fs::path& root) {
    const fs::path dir = root / ".claude";
    const fs::path target = dir / "settings.json";
    Json document = QM_TRY(read_json_document(target));
    if (!document.is_object()) return shape_refusal(target, "top-level JSON is not an object");
    if (document.contains("hooks") && !document["hooks"].is_object())
        return shape_refusal(target, "`hooks` is present but is not an object");
    if (document.contains("hooks") && document["hooks"].contains("SessionStart") &&
        !document["hooks"]["SessionStart"].is_array())
        return shape_refusal(target, "`hooks.SessionStart` is present but is not an array");

    const std::string command = session_start_command(root);
    Json& session_start = document["hooks"]["SessionStart"];
    // Null can only mean that the subscript just created the entry; a null already in the file was
    // refused above as not an array.
    if (session_start.is_null()) session_start = Json::array();
    auto positions = our_positions(session_start);
    bool changed = false;
    if (positions.empty()) {
        session_start.push_back(new_group(command));
        changed = true;
    } else {
        auto [first_group, first_hook] = positions.front();
        // Only the command string of the first hook is replaced, so its other keys and its place
        // in the order stay.
        Json& kept = session_start[first_group]["hooks"][first_hook]["command"];
        if (kept != command) {
            kept = command;
            changed = true;
        }
        std::vector<std::pair<size_t, size_t>> extra(positions.begin() + 1, positions.end());
        // Sorting through reverse iterators puts the highest position first, because an erase
        // shifts all later indexes. Extras (0,1), (0,2), (2,0) are removed as (2,0), (0,2), (0,1);
        // in rising order, erasing (0,1) would leave (0,2) pointing at the hook after the one
        // meant.
        std::sort(extra.rbegin(), extra.rend());
        std::vector<size_t> emptied;
        for (auto [g, h] : extra) {
            Json& hooks = session_start[g]["hooks"];
            hooks.erase(hooks.begin() + static_cast<std::ptrdiff_t>(h));
            changed = true;
            // Only a group that this removal has emptied is dropped. The group of the kept hook
            // cannot become empty, and groups that were empty before are left alone.
            if (hooks.empty() && (emptied.empty() || emptied.back() != g)) emptied.push_back(g);
        }
        // `extra` runs from the highest group down, so `emptied` does too.
        for (size_t g : emptied) session_start.erase(session_start.begin() + static_cast<std::ptrdiff_t>(g));
    }
    if (!changed) return false;
    // Checked before the directory is made, so that a linked .claude leading out of the root is
    // refused before anything is created, and again afterwards on the directory that will be
    // written to.
    QM_TRY(ensure_within(root, dir));
    QM_TRY(make_directories(dir));
    QM_TRY(ensure_within(root, dir));
    QM_TRY(refuse_symlink(target));
    QM_TRY(replace_file(target, json_file_text(document)));
    return true;
}

} // namespace quillmark::agents
