// The doctor's inspections and repairs, one per surface, and the wording the two reports share.
#include "agents/doctor/doctor_run.h"

#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "agents/registration/hook_settings.h"
#include "agents/instructions/instruction_blocks.h"
#include "agents/registration/integration_bindings.h"
#include "agents/registration/mcp_registration.h"
#include "agents/skill_pack.h"
#include "config/store/store_paths.h"
#include "config/yaml/yaml_lookup.h"
#include "base/text/unicode_trim.h"
#include "plugin/discovery/discovery.h"

namespace quillmark::agents::doctor {
namespace fs = std::filesystem;

namespace {

using S = CheckStatus;
using Kind = AssetFinding::Kind;

// Adapts the bool-returning install and merge functions to the signature run_repair expects. The
// bool can be dropped because the inspection after the repair, not the writer's answer, decides
// whether it worked.
base::Result<void> discard(base::Result<bool> written) {
    if (!written.ok()) return std::move(written).take_error();
    return base::ok();
}

// The label may stay empty when the surface's wording row has a healthy text of its own;
// instructions and bindings have none and must pass one.
AssetFinding healthy(std::string label = {}) { return AssetFinding{Kind::Healthy, S::Ok, std::move(label), {}, {}}; }
// Carries no repair and no label: a file that cannot be parsed is left for the user to mend even
// with --fix, and its text comes from the wording row.
AssetFinding unparseable() { return AssetFinding{Kind::Unparseable, S::Problem, {}, {}, {}}; }

// Left as found without --fix (`unrepaired` status), else repaired once and re-inspected:
// fixed, or `failed` status.
AssetFinding unhealthy(std::string label, bool fix, S unrepaired, const std::function<base::Result<void>()>& repair,
                       const std::function<bool()>& clean, S failed = S::Problem) {
    // The empty repair field is how asset_message and asset_text_hint later tell "not attempted"
    // from "attempted".
    AssetFinding found{Kind::Unhealthy, unrepaired, std::move(label), {}, {}};
    if (!fix) return found;
    found.repair = run_repair(repair, clean);
    // Failed and NotConverged both take the `failed` status; the difference between them survives
    // only in found.repair.
    found.status = found.repair->result == RepairResult::Fixed ? S::Fixed : failed;
    return found;
}

AssetFinding skill_finding(const fs::path& root, bool fix) {
    SkillPackStatus status = check_skill_pack(root);
    if (status == SkillPackStatus::Current) return healthy();
    // The callbacks capture this vector by reference, which holds because unhealthy runs them
    // before it returns. Both bases are reinstalled even if only one of them was out of date.
    std::vector<std::string> bases = {std::string(kClaudeSkillsBase), std::string(kCodexSkillsBase)};
    return unhealthy(std::string(skill_pack_label(status)), fix, S::Problem,
                     [&] { return discard(install_skill_pack(root, bases)); },
                     [&] { return check_skill_pack(root) == SkillPackStatus::Current; });
}

AssetFinding hook_state_finding(const fs::path& root, bool fix) {
    HookStatus status = check_session_start_hook(root);
    if (status == HookStatus::Present) return healthy();
    // Returning here keeps the merge from ever running on a settings file that does not parse.
    if (status == HookStatus::Unparseable) return unparseable();
    return unhealthy(std::string(hook_label(status)), fix, S::Problem,
                     [&] { return discard(merge_session_start_hook(root)); },
                     [&] { return check_session_start_hook(root) == HookStatus::Present; });
}

// Adds the unfindable programs to whatever state was found, so a healthy hook can still name a
// program that is not there.
AssetFinding hook_finding(const fs::path& root, bool fix) {
    AssetFinding found = hook_state_finding(root, fix);
    // Looked up after a possible repair, so the list describes the hook as the repair left it.
    found.missing_programs = missing_hook_programs(root);
    return found;
}

AssetFinding mcp_state_finding(const fs::path& root, bool fix) {
    McpJsonStatus status = check_mcp_json(root);
    if (status == McpJsonStatus::Present) return healthy();
    if (status == McpJsonStatus::Unparseable) return unparseable();
    // An entry with a command that is not quillmark's may be a deliberate wrapper, so it gets its
    // own kind and no repair record.
    if (status == McpJsonStatus::UnrecognizedCommand) {
        AssetFinding found{Kind::Foreign, S::Problem, unrecognized_command_text(root), {}, {}};
        if (!fix) return found;
        // The upsert leaves a foreign command as it is; what it says about that does not matter.
        (void)upsert_mcp_json(root);
        // Warning on a Foreign finding means that --fix ran and left the command alone, while
        // Problem means --fix was not given. asset_message and asset_text_hint both read the
        // status that way.
        found.status = S::Warning;
        return found;
    }
    return unhealthy(std::string(mcp_label(status)), fix, S::Problem, [&] { return discard(upsert_mcp_json(root)); },
                     [&] { return check_mcp_json(root) == McpJsonStatus::Present; });
}

AssetFinding mcp_finding(const fs::path& root, bool fix) {
    AssetFinding found = mcp_state_finding(root, fix);
    // As with the hook, this follows the upsert so that it reflects the entries now in the file.
    found.missing_programs = missing_mcp_programs(root);
    return found;
}

AssetFinding instructions_finding(const fs::path& root, bool fix) {
    using B = InstructionBlockStatus;
    // The two instruction files are judged as one surface by the worse of their states, so one
    // missing block is enough to report the surface.
    B worst = worst_block_state(instruction_block_states(root));
    std::string label(block_label(worst));
    if (worst == B::Present) return healthy(std::move(label));
    std::vector<fs::path> skipped;
    // A missing block is only a Warning, while a malformed, drifted or duplicated one is a
    // Problem. A repair that was tried and did not succeed is a Problem in either case.
    AssetFinding found = unhealthy(
        std::move(label), fix, worst == B::Missing ? S::Warning : S::Problem,
        [&]() -> base::Result<void> {
            // The upsert can succeed and still have passed over symlinked targets. They are kept
            // outside the callback because run_repair hands back nothing but the outcome.
            auto outcome = upsert_instruction_block(root);
            if (!outcome.ok()) return std::move(outcome).take_error();
            skipped = outcome->skipped_symlinks;
            return base::ok();
        },
        [&] { return worst_block_state(instruction_block_states(root)) == B::Present; });
    // Skipped links are reported only when the second inspection still finds a fault. If both
    // blocks are present after all, the links did no harm and the finding reads as fixed.
    if (found.repair && found.repair->result == RepairResult::NotConverged) found.skipped_symlinks = std::move(skipped);
    return found;
}

// The tools kest.toml leaves out are named, so that a user sees the switch is in force.
std::string bindings_present(const BoundTools& tools) {
    if (tools.brindlet && tools.tarnwick) return std::string(kBindingsCurrent);
    std::string bound = "Quillmark";
    std::string out;
    // Each tool lands in exactly one of the two texts: bound tools extend the "Quillmark + ..."
    // list, and the others are named with the switch that leaves them out.
    for (auto [name, tool, in] : {std::tuple{"Brindlet", "brindlet", tools.brindlet}, {"Tarnwick", "tarnwick", tools.tarnwick}}) {
        if (in) bound += std::string(" + ") + name;
        else out += fmt::format("{}{} left out by kest.toml {}", out.empty() ? "" : ", ", name,
                                config::store::left_out_switch(tool));
    }
    // Reached only when at least one tool is left out, so the second part is not empty. With
    // Brindlet bound and Tarnwick left out, it begins "integration bindings present (Quillmark +
    // Brindlet; Tarnwick left out by kest.toml".
    return fmt::format("integration bindings present ({}; {})", bound, out);
}

// Missing or stale bindings are a Warning while left alone, but a Problem once a repair was tried
// and did not succeed, as `failed` keeps its default.
AssetFinding bindings_finding(const fs::path& root, bool fix) {
    BindingsStatus status = inspect_bindings(root);
    if (status == BindingsStatus::Current) return healthy(bindings_present(bound_tools(root)));
    if (status == BindingsStatus::Unparseable) return unparseable();
    return unhealthy(std::string(kBindingsLabel), fix, S::Warning, [&] { return discard(install_bindings(root)); },
                     [&] { return inspect_bindings(root) == BindingsStatus::Current; });
}

// git_is_tracked also answers false when git cannot be run, so a project without a usable git
// counts as healthy here.
AssetFinding tracked_finding(const fs::path& root, bool fix) {
    if (!git_is_tracked(root)) return healthy();
    return unhealthy(std::string(kDbTrackedLabel), fix, S::Problem, [&] { return git_rm_cached_db(root); },
                     [&] { return !git_is_tracked(root); });
}

// The explicit last argument keeps an unsuccessful rewrite at Warning, where the other repairable
// surfaces rise to Problem.
AssetFinding gitignore_finding(const fs::path& root, bool fix) {
    GitignoreState state = gitignore_state(root);
    if (state == GitignoreState::Current) return healthy();
    return unhealthy(std::string(gitignore_label(state)), fix, S::Warning,
                     [&] { return rewrite_store_gitignore(root); },
                     [&] { return gitignore_state(root) == GitignoreState::Current; }, S::Warning);
}

// Discovery yields plugins and errors mixed in one sequence; they are sorted into two lists first
// because the verdict depends on whether any plugin was found at all.
SettledFinding plugin_finding() {
    std::vector<std::string> names;
    std::vector<std::string> errors;
    for (const auto& entry : plugin::discovery::discover_plugins()) {
        if (const auto* found = std::get_if<plugin::discovery::DiscoveredPlugin>(&entry))
            names.push_back(found->manifest.plugin.name);
        else errors.push_back(std::get<plugin::discovery::DiscoveryError>(entry).message());
    }
    // One usable plugin is enough for Ok, and errors met along the way are then not mentioned. One
    // name reads "1 language plugin discovered: a", two read "2 language plugins discovered: a,
    // b".
    if (!names.empty())
        return {S::Ok, fmt::format("{} language plugin{} discovered: {}", names.size(), names.size() == 1 ? "" : "s",
                                   fmt::join(names, ", "))};
    if (!errors.empty()) return {S::Warning, fmt::format("plugin discovery reported errors: {}", fmt::join(errors, "; "))};
    return {S::Warning, "no quillmark language plugin discovered (on PATH or alongside the quillmark binary)"};
}

constexpr std::string_view kYamlAbsent = "quillmark.yaml is absent or unparseable";

// Checks run from configuration to reality: the YAML can be read, HTTP is enabled, an endpoint is
// known, and a port taken from the port file still answers.
SettledFinding http_finding(const fs::path& root) {
    auto value = load_config_value(root);
    if (!value) return {S::Warning, std::string(kYamlAbsent)};
    if (!config::yaml::is_true(config::yaml::find_path(*value, {"serve", "http", "enabled"})))
        return {S::Warning, "HTTP serve config is disabled or incomplete"};
    // Passing nullopt switches off the configured-URL fallback, so an endpoint found here comes
    // from the environment, kest.toml or the port file.
    ServeEndpoint endpoint = locate_serve_endpoint(std::nullopt, root);
    if (!endpoint.url) {
        // Enabled HTTP without an endpoint is still Ok, because the address is published only
        // while the server runs. A blank or absent bind selects the text about the automatic port.
        std::string bind = config::yaml::string_value(config::yaml::find_path(*value, {"serve", "http", "bind"})).value_or("");
        if (!base::is_blank(bind)) return {S::Ok, fmt::format("HTTP configured on {} (auto-published while serving)", bind)};
        return {S::Ok, "HTTP enabled; read-API port auto-selected and published to .kest/quillmark/ephemeral.port "
                       "while serving"};
    }
    // Only an endpoint from the port file is probed, since that file can outlive the server that
    // wrote it. URLs from the environment or kest.toml are reported without being contacted, which
    // also spares them the wait of the health timeout.
    if (endpoint.source == kPortFileSource && !probe_health(*endpoint.url))
        return {S::Warning, fmt::format("stale HTTP read-API port metadata in .kest/quillmark/ephemeral.port: {}/health "
                                        "is not reachable; start `quillmark serve` or ignore this persisted port when "
                                        ".mcp.json launches the stdio runtime",
                                        *endpoint.url)};
    return {S::Ok, fmt::format("HTTP read API published on {} ({})", *endpoint.url, endpoint.source)};
}

// Leaving a tool out is the user's own setting, so the status is Ok, and the text names both the
// switch and its effect.
SettledFinding left_out_finding(std::string_view name, std::string_view tool, std::string_view effect) {
    return {S::Ok, fmt::format("{} left out by kest.toml {}; {}", name, config::store::left_out_switch(tool), effect)};
}

SettledFinding brindlet_finding(const fs::path& root) {
    // Asked before the YAML is read, so that a tool switched off in kest.toml brings no warning
    // about a missing file or URL.
    if (config::store::sibling_left_out(root, "brindlet"))
        return left_out_finding("Brindlet", "brindlet", "findings are not sent to a tracker");
    auto value = load_config_value(root);
    if (!value) return {S::Warning, std::string(kYamlAbsent)};
    bool enabled = config::yaml::is_true(config::yaml::find_path(*value, {"integrations", "brindlet", "enabled"}));
    std::string url = config::yaml::string_value(config::yaml::find_path(*value, {"integrations", "brindlet", "base_url"})).value_or("");
    // Both the switch and a non-blank URL are needed; an enabled integration without a URL gets
    // the same warning as a disabled one.
    if (enabled && !base::is_blank(url)) return {S::Ok, fmt::format("Brindlet URL configured as {}", url)};
    return {S::Warning, "Brindlet integration URL is disabled or missing"};
}

SettledFinding sei_finding(const fs::path& root) {
    auto count = count_alive_sei_bindings(root);
    // The string alternative already holds the finished warning, so it is passed on as it is.
    // After this test the variant must hold the count.
    if (const auto* text = std::get_if<std::string>(&count)) return {S::Warning, *text};
    std::int64_t alive = std::get<std::int64_t>(count);
    // An index that can be read but has no alive binding is a Warning too, with wording that sets
    // it apart from a count that failed.
    if (alive < 1) return {S::Warning, "no alive SEI bindings found"};
    return {S::Ok, fmt::format("{} alive SEI bindings", alive)};
}

SettledFinding taint_finding(const fs::path& root) {
    // Same order as for Brindlet: the kest.toml switch outranks whatever quillmark.yaml says about
    // the taint store.
    if (config::store::sibling_left_out(root, "tarnwick"))
        return left_out_finding("Tarnwick", "tarnwick", "taint-fact writes stay off");
    auto value = load_config_value(root);
    if (!value) return {S::Warning, std::string(kYamlAbsent)};
    if (config::yaml::is_true(config::yaml::find_path(*value, {"serve", "http", "tarnwick_taint_write"})))
        return {S::Ok, "Tarnwick taint-store write is enabled"};
    return {S::Warning, "Tarnwick taint-store write is not enabled"};
}

constexpr std::string_view kDoctorFix = "quillmark doctor --fix";

// Indexed by Surface; rows of the surfaces that are not assets stay empty.
const std::array<AssetWording, kSurfaceCount> kAssetWordings = [] {
    // Each row is filled by position, so an added or moved AssetWording field must be matched in
    // every row. Indexing through `at` keeps a row tied to its Surface value whatever the order of
    // the statements.
    std::array<AssetWording, kSurfaceCount> rows{};
    auto at = [&](Surface s) -> AssetWording& { return rows[static_cast<std::size_t>(s)]; };
    // The prefix supplies the subject the skill labels lack: "skill pack " and "missing or
    // incomplete" together make the message.
    at(Surface::SkillPack) = {kSkillPackCurrent, {}, {}, "skill pack ", {}, kJsonJoint,
                              "fixed (reinstalled .claude + .agents)", "reinstalled .claude + .agents",
                              "quillmark install --skills", {}, {}};
    at(Surface::Hook) = {kHookPresent, ".claude/settings.json is not parseable JSON",
                         " — fix it by hand, then re-run", {}, {}, kJsonJoint, "fixed", "fixed",
                         "quillmark install --hooks", {}, {}};
    // The only row with a hint for a foreign command, since mcp_state_finding is the only source
    // of Foreign findings.
    at(Surface::Mcp) = {kMcpPresent, ".mcp.json is not parseable JSON",
                        " — fix it by hand, then re-run", {}, {}, kJsonJoint, "fixed (merged quillmark serve entry)",
                        "merged quillmark serve entry", "quillmark doctor --fix  (or add the entry to .mcp.json manually)",
                        {},
                        "if this is a deliberate wrapper, leave it; otherwise set `command` to `quillmark` or remove "
                        "the entry — `--fix` will not clobber it"};
    // The healthy text is left empty so that the finding's own label is used. Both the problem and
    // the warning hint are filled because the status depends on the kind of fault.
    at(Surface::Instructions) = {{}, {}, {}, {}, {}, kJsonJoint, "fixed", "fixed", kDoctorFix,
                                 "quillmark install --instructions", {}};
    // The healthy text comes from bindings_present, which names left-out tools. The problem hint
    // is empty because unrepaired bindings are a Warning.
    at(Surface::Bindings) = {{},
                             "three-way integration bindings are not parseable",
                             " — fix config files by hand, then re-run", {}, {}, kJsonJoint, "fixed", "fixed", {},
                             kDoctorFix, {}};
    // This row and the next join the repair outcome with the dash in the JSON form as well, unlike
    // the rows above.
    at(Surface::Tracked) = {kDbNotTracked, {}, {}, {}, " (ADR-005 reversed)", kTextJoint,
                            "fixed (git rm --cached)", "untracked (git rm --cached)",
                            "git rm --cached .kest/quillmark/quillmark.db  (or quillmark doctor --fix)", {}, {}};
    at(Surface::Gitignore) = {kGitignoreCurrent, {}, {}, {}, {}, kTextJoint, "fixed", "fixed", {},
                              "quillmark doctor --fix (or quillmark install)", {}};
    return rows;
}();

} // namespace

// Only stores its arguments; nothing is inspected or repaired until finding is called.
DoctorRun::DoctorRun(fs::path root, bool fix, SessionLines session_lines)
    : m_root(std::move(root)), m_fix(fix), m_session_lines(std::move(session_lines)) {}

// The first request for a surface inspects it, and with --fix repairs it; later requests return
// the stored result. Each surface is therefore repaired at most once per run, and every reader
// sees the same outcome. A stored finding is not refreshed when another surface's repair later
// touches the same files.
const Finding& DoctorRun::finding(Surface surface) {
    auto& slot = m_findings[static_cast<std::size_t>(surface)];
    if (!slot) slot = inspect(surface);
    return *slot;
}

// Only the asset surfaces are given m_fix; the others are inspected the same way with or without
// --fix.
Finding DoctorRun::inspect(Surface surface) {
    const fs::path& root = m_root;
    switch (surface) {
    case Surface::Schema: return probe_index_schema(root);
    case Surface::Freshness: return SessionFinding{m_session_lines(root)};
    case Surface::Plugins: return plugin_finding();
    case Surface::SkillPack: return skill_finding(root, m_fix);
    case Surface::Hook: return hook_finding(root, m_fix);
    case Surface::Mcp: return mcp_finding(root, m_fix);
    case Surface::Instructions: return instructions_finding(root, m_fix);
    case Surface::Http: return http_finding(root);
    case Surface::Brindlet: return brindlet_finding(root);
    case Surface::Llm: return check_live_provider(root);
    case Surface::Sei: return sei_finding(root);
    case Surface::Taint: return taint_finding(root);
    // A fixed statement about how output is routed; nothing is inspected for it.
    case Surface::Hygiene:
        return SettledFinding{S::Ok, "operator diagnostics are configured for stderr; MCP stdout remains protocol-only"};
    case Surface::Bindings: return bindings_finding(root, m_fix);
    case Surface::Tracked: return tracked_finding(root, m_fix);
    // Leaves the switch so that the function ends in a return whatever the value, with the ignore
    // file as the last case.
    case Surface::Gitignore: break;
    }
    return gitignore_finding(root, m_fix);
}

std::string_view surface_id(Surface surface) {
    // The position in this table is the numeric value of the Surface, so a new or moved enumerator
    // needs the same change here. A missing entry would compile and yield an empty id.
    static constexpr std::array<std::string_view, kSurfaceCount> kIds = {
        ".kest/quillmark.schema", "index.freshness",     "plugin.availability",       "skill.pack",
        "hook.session_start",     "mcp.registration",    "instructions.block",        "http.config",
        "brindlet.url",           "llm.provider",        "sei.population",            "tarnwick.taint_store",
        "mcp.stdout_stderr_hygiene", "integration.bindings", "db.tracked",            "gitignore.current"};
    return kIds[static_cast<std::size_t>(surface)];
}

const AssetWording& asset_wording(Surface surface) { return kAssetWordings[static_cast<std::size_t>(surface)]; }

std::string asset_message(const AssetWording& wording, const AssetFinding& found, bool text) {
    switch (found.kind) {
    // The row's text has precedence; the label is used only where the row leaves it empty, as for
    // instructions and bindings.
    case Kind::Healthy: return std::string(wording.healthy.empty() ? std::string_view(found.label) : wording.healthy);
    case Kind::Unparseable: return fmt::format("{}{}", wording.unparseable, text ? wording.by_hand : "");
    case Kind::Foreign:
        // Warning appears here only after a --fix run, which is when the added remark about the
        // untouched command is true.
        return found.status == S::Warning ? found.label + "; left the command in place for you to review" : found.label;
    case Kind::Unhealthy: break;
    }
    // Builds the part common to all unhealthy messages; without a repair attempt it is the whole
    // message. The suffix is for the JSON form alone.
    std::string subject = fmt::format("{}{}{}", wording.subject_prefix, found.label, text ? "" : wording.json_subject_suffix);
    if (!found.repair) return subject;
    const std::string_view joint = text ? kTextJoint : wording.json_joint;
    // Comes before the general wording because "repair did not converge" would hide the cause the
    // user can act on. The advice is added only to the JSON message, as the text form gives it
    // through asset_text_hint.
    if (!found.skipped_symlinks.empty())
        return fmt::format("{}{}repair skipped symlinked target(s) {}{}", subject, joint, join_paths(found.skipped_symlinks),
                           text ? "" : " — replace the link with a regular file by hand, then re-run");
    return repair_text(*found.repair, subject, joint, text ? wording.text_fixed : wording.json_fixed);
}

// Gives a hint only where a next step remains. Healthy findings need none, and unparseable ones
// already carry their advice in the text message.
std::optional<std::string_view> asset_text_hint(const AssetWording& wording, const AssetFinding& found) {
    if (found.kind == Kind::Foreign) {
        if (found.status == S::Warning) return std::nullopt;
        return wording.text_hint_foreign;
    }
    if (found.kind != Kind::Unhealthy) return std::nullopt;
    // Without a repair attempt the status picks the hint: a drifted instruction block takes the
    // problem hint, a missing one the warning hint.
    if (!found.repair) return found.status == S::Warning ? wording.text_hint_warning : wording.text_hint_problem;
    // After a repair attempt only skipped symlinks still earn a hint; a failed or unconverged
    // repair has its outcome in the message.
    if (!found.skipped_symlinks.empty())
        return std::string_view("replace the symlink with a regular file, then re-run quillmark doctor --fix");
    return std::nullopt;
}

// A missing sibling program is only a Warning, while any other missing program is a Problem.
CheckStatus missing_program_status(const MissingProgram& missing) { return missing.sibling ? S::Warning : S::Problem; }

std::string missing_program_message(const MissingProgram& missing) {
    // The hook's entry is already a readable subject of its own; any other entry is a server key,
    // so `tarnwick` becomes ".mcp.json server `tarnwick`".
    std::string subject =
        missing.entry == kHookEntry ? std::string(kHookEntry) : fmt::format(".mcp.json server `{}`", missing.entry);
    return fmt::format("{} names a program that cannot be found: {} ({})", subject, missing.program, missing.reason);
}

std::string missing_program_fix(const MissingProgram& missing) {
    if (!missing.sibling)
        return "re-run `quillmark install` with the installed quillmark (it names itself by its absolute path), or "
               "put quillmark on PATH";
    // Only the file name is shown, since the recorded directory is where the program was not
    // found: /opt/tools/helper is named as helper.
    std::string name = fs::path(missing.program).filename().string();
    // The taint tool's entry is the bindings': removed by hand, install and --fix put it back.
    if (missing.entry == "tarnwick")
        return fmt::format("install {} (on PATH or in ~/.local/bin), then re-run `quillmark install`; or leave it "
                           "out: add `enabled = false` under `[tarnwick]` in kest.toml and run `quillmark doctor --fix`",
                           name);
    return fmt::format("install {} (on PATH or in ~/.local/bin), then re-run `quillmark install`; or remove the `{}` "
                       "server from .mcp.json",
                       name, missing.entry);
}

// Raises the asset's own status to the worst of its missing programs without changing the finding,
// so the message can still describe the asset itself.
CheckStatus asset_status_with_programs(const AssetFinding& found) {
    // The ranks order the statuses Ok 0, Fixed 1, Warning 2, Problem 3. A hook that was Fixed but
    // names a missing sibling program thus ends as Warning, and an asset that is already a Problem
    // stays one.
    auto rank = [](S status) { return status == S::Problem ? 3 : status == S::Warning ? 2 : status == S::Fixed ? 1 : 0; };
    S worst = found.status;
    for (const auto& missing : found.missing_programs)
        if (rank(missing_program_status(missing)) > rank(worst)) worst = missing_program_status(missing);
    return worst;
}

} // namespace quillmark::agents::doctor
