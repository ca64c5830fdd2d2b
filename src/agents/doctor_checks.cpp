/*
 * Runs a fixed series of health checks on one project root and gathers the results into a report
 * that can be written as JSON. Checks that take the fix flag inspect a surface, may repair it,
 * then inspect it again, so a repair counts only if the new state is good. The others just report
 * what they find. The checks share no state in memory, but later ones see files that earlier
 * repairs changed, so their order matters. Once all have run, problems clear the report's ok flag,
 * and problems and warnings are matched by check id to a suggested next action.
 */
#include "agents/doctor_checks.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "agents/doctor_probes.h"
#include "agents/hook_settings.h"
#include "agents/instruction_blocks.h"
#include "agents/integration_bindings.h"
#include "agents/mcp_registration.h"
#include "agents/skill_pack.h"
#include "agents/yaml_lookup.h"
#include "config/unicode_trim.h"
#include "plugin/discovery.h"
#include "storage/schema/migrations.h"

namespace quillmark::agents::doctor {
namespace fs = std::filesystem;

namespace {

using S = CheckStatus;

// The parameters run id, status, message, while the braces take message first and id second. Both
// are strings, so swapping them would still compile.
DoctorCheck check(std::string id, S status, std::string message) {
    return DoctorCheck{std::move(message), std::move(id), status};
}

// A repair's outcome as a check: fixed, or `failure` (problem for most surfaces).
DoctorCheck repaired(std::string id, const RepairOutcome& outcome, std::string_view subject, std::string_view joint,
                     std::string_view fixed_text, S failure = S::Problem) {
    // Any result other than Fixed takes `failure`. With S::Warning passed in, a repair that did
    // not work leaves the report's ok flag alone; with the default S::Problem it clears it.
    S status = outcome.result == RepairResult::Fixed ? S::Fixed : failure;
    return check(std::move(id), status, repair_text(outcome, subject, joint, fixed_text));
}

// Reduces a writer's Result<bool> to success or error. The bool can go because the callers pass
// run_repair a second callback that inspects the surface afresh.
base::Result<void> discard(base::Result<bool> written) {
    if (!written.ok()) return std::move(written).take_error();
    return base::ok();
}

std::vector<std::string> pack_bases() {
    return {std::string(kClaudeSkillsBase), std::string(kCodexSkillsBase)};
}

// Takes no fix flag: a bad index is reported with the commands to run, and nothing is rebuilt
// here. The verdict supplies the status, and only the wording is adjusted below.
DoctorCheck schema_check(const fs::path& root) {
    SchemaProbe probe = probe_index_schema(root);
    Verdict verdict = schema_verdict(probe);
    // A ready database gets this form's own sentence with the schema version in place of the
    // verdict's message, while an unmigrated one keeps the verdict's message and has the advice
    // added.
    if (std::holds_alternative<SchemaReady>(probe))
        verdict.message = fmt::format(".kest/quillmark store database is present and readable (schema v{})",
                                      storage::schema::kSchemaVersion);
    if (std::holds_alternative<SchemaUnmigrated>(probe))
        verdict.message += ". Run `quillmark install` + `quillmark analyze`";
    return check(".kest/quillmark.schema", verdict.status, verdict.message);
}

// The needle must already be lower case, since only the line is folded. The line is taken by
// value, so the caller's text keeps its case. Only A to Z change: 'M' (77) becomes 77 - 65 + 97 =
// 109, 'm', and the bytes of multi-byte UTF-8 characters pass through untouched.
bool ascii_contains_lower(std::string line, std::string_view needle) {
    for (char& c : line)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return line.find(needle) != std::string::npos;
}

// Staleness is read from the wording of the session lines, so whoever supplies them must keep the
// phrase "may be stale" or this check will report ok. An empty list also gives ok, with an empty
// message. The callback must be set, because calling an empty std::function throws.
DoctorCheck freshness_check(const fs::path& root, const SessionLines& session_lines) {
    std::vector<std::string> lines = session_lines(root);
    std::string message;
    bool stale = false;
    for (const auto& line : lines) {
        // The break goes before each line once the message has text, so two lines give "a\nb" with
        // no trailing newline.
        if (!message.empty()) message += "\n";
        message += line;
        stale = stale || ascii_contains_lower(line, "may be stale");
    }
    return check("index.freshness", stale ? S::Warning : S::Ok, message);
}

DoctorCheck plugin_check() {
    const std::string id = "plugin.availability";
    std::vector<std::string> names;
    std::vector<std::string> errors;
    for (const auto& entry : plugin::discovery::discover_plugins()) {
        if (const auto* found = std::get_if<plugin::discovery::DiscoveredPlugin>(&entry))
            names.push_back(found->manifest.plugin.name);
        else errors.push_back(std::get<plugin::discovery::DiscoveryError>(entry).message());
    }
    // One discovered plugin is enough for ok. With one name and two errors the message lists the
    // name and the errors are not shown; they surface only when no plugin was found.
    if (!names.empty())
        return check(id, S::Ok,
                     fmt::format("{} language plugin{} discovered: {}", names.size(), names.size() == 1 ? "" : "s",
                                 fmt::join(names, ", ")));
    if (!errors.empty())
        return check(id, S::Warning, fmt::format("plugin discovery reported errors: {}", fmt::join(errors, "; ")));
    return check(id, S::Warning,
                 "no quillmark language plugin discovered (on PATH or alongside the quillmark binary)");
}

DoctorCheck skill_check(const fs::path& root, bool fix) {
    const std::string id = "skill.pack";
    SkillPackStatus status = check_skill_pack(root);
    if (status == SkillPackStatus::Current) return check(id, S::Ok, std::string(kSkillPackCurrent));
    // The subject is built before the repair, so the final message names the state that was found,
    // not the one left behind.
    std::string subject = fmt::format("skill pack {}", skill_pack_label(status));
    if (!fix) return check(id, S::Problem, subject);
    // The first callback writes the pack to both bases, and the second decides whether that worked
    // by checking the pack again.
    auto outcome = run_repair([&] { return discard(install_skill_pack(root, pack_bases())); },
                              [&] { return check_skill_pack(root) == SkillPackStatus::Current; });
    return repaired(id, outcome, subject, kJsonJoint, "reinstalled .claude + .agents");
}

DoctorCheck hook_check(const fs::path& root, bool fix) {
    const std::string id = "hook.session_start";
    HookStatus status = check_session_start_hook(root);
    if (status == HookStatus::Present) return check(id, S::Ok, std::string(kHookPresent));
    // This returns before the fix flag is looked at, so --fix does not merge a hook into a
    // settings file that could not be parsed.
    if (status == HookStatus::Unparseable) return check(id, S::Problem, ".claude/settings.json is not parseable JSON");
    std::string_view label = hook_label(status);
    if (!fix) return check(id, S::Problem, std::string(label));
    // Success means exactly HookStatus::Present on the second look; any other state after the
    // merge is not a convergence.
    auto outcome = run_repair([&] { return discard(merge_session_start_hook(root)); },
                              [&] { return check_session_start_hook(root) == HookStatus::Present; });
    return repaired(id, outcome, label, kJsonJoint, "fixed");
}

// Three states are settled before the general repair: present, unparseable, and a command that is
// not recognized. Whatever is left is expected to become Present after the upsert.
DoctorCheck mcp_check(const fs::path& root, bool fix) {
    const std::string id = "mcp.registration";
    McpJsonStatus status = check_mcp_json(root);
    if (status == McpJsonStatus::Present) return check(id, S::Ok, std::string(kMcpPresent));
    if (status == McpJsonStatus::Unparseable) return check(id, S::Problem, ".mcp.json is not parseable JSON");
    if (status == McpJsonStatus::UnrecognizedCommand) {
        std::string text = unrecognized_command_text(root);
        if (!fix) return check(id, S::Problem, text);
        // The upsert leaves a foreign command as it is; what it says about that does not matter.
        (void)upsert_mcp_json(root);
        // The same command is a problem without --fix and a warning with it, so a run with --fix
        // does not clear the ok flag over an entry it deliberately leaves to the user.
        return check(id, S::Warning, text + "; left the command in place for you to review");
    }
    std::string_view label = mcp_label(status);
    if (!fix) return check(id, S::Problem, std::string(label));
    auto outcome = run_repair([&] { return discard(upsert_mcp_json(root)); },
                              [&] { return check_mcp_json(root) == McpJsonStatus::Present; });
    return repaired(id, outcome, label, kJsonJoint, "merged quillmark serve entry");
}

// Does not go through run_repair as the other repairs do, because it needs the list of skipped
// symlinks from the upsert's own result to explain a repair that did not take.
DoctorCheck instructions_check(const fs::path& root, bool fix) {
    const std::string id = "instructions.block";
    using B = InstructionBlockStatus;
    // One check stands for several instruction blocks, so it reports the worst of their states and
    // is ok only when that worst state is Present.
    B worst = worst_block_state(instruction_block_states(root));
    std::string label(block_label(worst));
    if (worst == B::Present) return check(id, S::Ok, label);
    // A missing block is a warning, while any other state that is not Present is a problem.
    if (!fix) return check(id, worst == B::Missing ? S::Warning : S::Problem, label);
    auto outcome = upsert_instruction_block(root);
    if (!outcome.ok())
        return check(id, S::Problem, fmt::format("{}; repair failed: {}", label, outcome.error().message()));
    // The new inspection comes before the symlink test: if every block now reads as Present,
    // skipped links do not matter and the check is fixed.
    if (worst_block_state(instruction_block_states(root)) == B::Present)
        return check(id, S::Fixed, label + "; fixed");
    if (!outcome->skipped_symlinks.empty())
        return check(id, S::Problem,
                     fmt::format("{}; repair skipped symlinked target(s) {} — replace the link with a regular file by "
                                 "hand, then re-run",
                                 label, join_paths(outcome->skipped_symlinks)));
    // Reached when the write returned no error and skipped no link, yet the blocks still do not
    // read as Present.
    return check(id, S::Problem, label + "; repair did not converge");
}

// Shared by the checks that read settings. An empty result from load_config_value does not tell an
// absent file from an unparseable one, so the text names both.
constexpr std::string_view kYamlAbsent = "quillmark.yaml is absent or unparseable";

DoctorCheck http_check(const fs::path& root) {
    const std::string id = "http.config";
    auto value = load_config_value(root);
    if (!value) return check(id, S::Warning, std::string(kYamlAbsent));
    if (!yaml_is_true(yaml_find_path(*value, {"serve", "http", "enabled"})))
        return check(id, S::Warning, "HTTP serve config is disabled or incomplete");
    ServeEndpoint endpoint = locate_serve_endpoint(std::nullopt, root);
    // No URL while HTTP is enabled is still ok, since the port may only be published while the
    // server runs. The message then shows the configured bind address, or says the port is
    // selected automatically when bind is missing or blank.
    if (!endpoint.url) {
        std::string bind = yaml_string_value(yaml_find_path(*value, {"serve", "http", "bind"})).value_or("");
        if (!config::is_blank(bind)) return check(id, S::Ok, fmt::format("HTTP configured on {} (auto-published while serving)", bind));
        return check(id, S::Ok,
                     "HTTP enabled; read-API port auto-selected and published to .kest/quillmark/ephemeral.port "
                     "while serving");
    }
    // Only an endpoint taken from the port file is probed, as that file can outlive the server
    // that wrote it. The && keeps any other source from causing a health request, and such an
    // endpoint is reported as published without a probe.
    if (endpoint.source == kPortFileSource && !probe_health(*endpoint.url))
        return check(id, S::Warning,
                     fmt::format("stale HTTP read-API port metadata in .kest/quillmark/ephemeral.port: {}/health is "
                                 "not reachable; start `quillmark serve` or ignore this persisted port when .mcp.json "
                                 "launches the stdio runtime",
                                 *endpoint.url));
    return check(id, S::Ok, fmt::format("HTTP read API published on {} ({})", *endpoint.url, endpoint.source));
}

DoctorCheck brindlet_check(const fs::path& root) {
    const std::string id = "brindlet.url";
    auto value = load_config_value(root);
    if (!value) return check(id, S::Warning, std::string(kYamlAbsent));
    bool enabled = yaml_is_true(yaml_find_path(*value, {"integrations", "brindlet", "enabled"}));
    // A missing base_url becomes an empty string, which the blank test treats like one made of
    // spaces. The URL is only reported, not contacted.
    std::string url = yaml_string_value(yaml_find_path(*value, {"integrations", "brindlet", "base_url"})).value_or("");
    if (enabled && !config::is_blank(url)) return check(id, S::Ok, fmt::format("Brindlet URL configured as {}", url));
    return check(id, S::Warning, "Brindlet integration URL is disabled or missing");
}

DoctorCheck llm_check(const fs::path& root) {
    const std::string id = "llm.provider";
    LiveProviderReport report = check_live_provider(root);
    if (!report.ok) return check(id, S::Problem, report.message);
    if (report.warnings.empty()) return check(id, S::Ok, report.message);
    // The warnings follow the provider's message in one string, so a message m with warnings a and
    // b reads "m; a; b". The text report gives each its own line instead.
    return check(id, S::Warning, fmt::format("{}; {}", report.message, fmt::join(report.warnings, "; ")));
}

DoctorCheck sei_check(const fs::path& root) {
    const std::string id = "sei.population";
    auto count = count_alive_sei_bindings(root);
    // The string alternative holds the reason no count could be made. It must be ruled out before
    // the std::get below, which would throw on it.
    if (const auto* text = std::get_if<std::string>(&count)) return check(id, S::Warning, *text);
    std::int64_t alive = std::get<std::int64_t>(count);
    if (alive < 1) return check(id, S::Warning, "no alive SEI bindings found");
    return check(id, S::Ok, fmt::format("{} alive SEI bindings", alive));
}

// Judges the setting alone; the taint store itself is not opened.
DoctorCheck taint_check(const fs::path& root) {
    const std::string id = "tarnwick.taint_store";
    auto value = load_config_value(root);
    if (!value) return check(id, S::Warning, std::string(kYamlAbsent));
    if (yaml_is_true(yaml_find_path(*value, {"serve", "http", "tarnwick_taint_write"})))
        return check(id, S::Ok, "Tarnwick taint-store write is enabled");
    return check(id, S::Warning, "Tarnwick taint-store write is not enabled");
}

// Without --fix, outdated bindings are a warning. A repair that fails or does not converge is a
// problem, because repaired() is called with its default failure status, so only the run with
// --fix can clear the ok flag over them.
DoctorCheck bindings_check(const fs::path& root, bool fix) {
    const std::string id = "integration.bindings";
    BindingsStatus status = inspect_bindings(root);
    if (status == BindingsStatus::Current)
        return check(id, S::Ok, std::string(kBindingsCurrent));
    if (status == BindingsStatus::Unparseable)
        return check(id, S::Problem, "three-way integration bindings are not parseable");
    if (!fix) return check(id, S::Warning, std::string(kBindingsLabel));
    auto outcome = run_repair([&] { return discard(install_bindings(root)); },
                              [&] { return inspect_bindings(root) == BindingsStatus::Current; });
    return repaired(id, outcome, kBindingsLabel, kJsonJoint, "fixed");
}

DoctorCheck tracked_check(const fs::path& root, bool fix) {
    const std::string id = "db.tracked";
    if (!git_is_tracked(root)) return check(id, S::Ok, std::string(kDbNotTracked));
    std::string label = fmt::format("{} (ADR-005 reversed)", kDbTrackedLabel);
    if (!fix) return check(id, S::Problem, label);
    // No discard() here, unlike the skill, hook, MCP and bindings repairs: the result of
    // git_rm_cached_db goes straight to run_repair. Success is judged by asking git again.
    auto outcome = run_repair([&] { return git_rm_cached_db(root); }, [&] { return !git_is_tracked(root); });
    return repaired(id, outcome, label, kTextJoint, "untracked (git rm --cached)");
}

DoctorCheck gitignore_check(const fs::path& root, bool fix) {
    const std::string id = "gitignore.current";
    GitignoreState state = gitignore_state(root);
    if (state == GitignoreState::Current) return check(id, S::Ok, std::string(kGitignoreCurrent));
    std::string_view label = gitignore_label(state);
    if (!fix) return check(id, S::Warning, std::string(label));
    auto outcome = run_repair([&] { return rewrite_store_gitignore(root); },
                              [&] { return gitignore_state(root) == GitignoreState::Current; });
    // The explicit S::Warning keeps a failed rewrite at the same level as an outdated file without
    // --fix, so this check never clears the ok flag.
    return repaired(id, outcome, label, kTextJoint, "fixed", S::Warning);
}

constexpr std::string_view kFixOnly = "Run `quillmark doctor --fix`.";

// Both views point at string literals, which live as long as the program, so the table owns no
// memory.
struct Hint {
    std::string_view id;
    std::string_view text;
};
// Each id must match the one its check function uses, letter for letter; a mismatch still compiles
// and quietly yields the generic hint. The size is written out, so an eleventh entry needs it
// raised, and a size larger than the list would leave blank entries at the end.
constexpr std::array<Hint, 10> kHints = {{
    {".kest/quillmark.schema", "Run `quillmark install` + `quillmark analyze <project>` to create or rebuild the "
                               "index. If the DB is corrupt, remove `.kest/quillmark/quillmark.db` first."},
    {"index.freshness", "Run `quillmark analyze <project>` to refresh the index."},
    {"plugin.availability",
     "Install a Quillmark language plugin (the Python plugin ships with `pip install quillmark`)."},
    {"skill.pack", "Run `quillmark doctor --fix` or `quillmark install --skills`."},
    {"hook.session_start", "Run `quillmark doctor --fix` or `quillmark install --hooks`."},
    {"mcp.registration", kFixOnly},
    {"instructions.block", "Run `quillmark doctor --fix` or `quillmark install --instructions`."},
    {"integration.bindings", kFixOnly},
    {"db.tracked", "Run `quillmark doctor --fix` or `git rm --cached .kest/quillmark/quillmark.db` to stop the "
                   "regenerable index dirtying the tree."},
    {"gitignore.current", "Run `quillmark doctor --fix` or `quillmark install` to rewrite "
                          "`.kest/quillmark/.gitignore` to the current template."},
}};

} // namespace

std::string_view status_text(CheckStatus status) {
    switch (status) {
    case S::Ok: return "ok";
    case S::Warning: return "warning";
    case S::Problem: return "problem";
    // Fixed leaves the switch and is answered by the return below it, which gives the function a
    // value on every path.
    case S::Fixed: break;
    }
    return "fixed";
}

// Ok and fixed checks need no action and give nullopt. Every problem or warning gets some text, so
// a failing check cannot drop out of the next actions.
std::optional<std::string> doctor_remediation_hint(const DoctorCheck& c) {
    if (c.status != S::Problem && c.status != S::Warning) return std::nullopt;
    // Handled apart from the table because its text is formatted with the docs URL at run time.
    if (c.id == "llm.provider")
        return fmt::format("Run `quillmark config check` to see the effective LLM state; to enable live summaries set "
                           "llm_policy.enabled: true + allow_live_provider: true and supply the provider credential. "
                           "See {}.",
                           kOpenRouterDocsUrl);
    for (const auto& hint : kHints)
        if (hint.id == c.id) return std::string(hint.text);
    // Catches ids without an entry in the table, for example "http.config", which gives "Review
    // doctor check `http.config`."
    return fmt::format("Review doctor check `{}`.", c.id);
}

// Calls the checks one after another, so a surface is inspected and, with fix set, repaired before
// the next is looked at. Moving a line changes both the order in the JSON and which repairs a
// check can see.
DoctorReport run_doctor_checks(const fs::path& root, bool fix, const SessionLines& session_lines) {
    DoctorReport report;
    // Table order: the settings checks see quillmark.yaml before the bindings repair rewrites it.
    report.checks.push_back(schema_check(root));
    report.checks.push_back(freshness_check(root, session_lines));
    report.checks.push_back(plugin_check());
    report.checks.push_back(skill_check(root, fix));
    report.checks.push_back(hook_check(root, fix));
    report.checks.push_back(mcp_check(root, fix));
    report.checks.push_back(instructions_check(root, fix));
    report.checks.push_back(http_check(root));
    report.checks.push_back(brindlet_check(root));
    report.checks.push_back(llm_check(root));
    report.checks.push_back(sei_check(root));
    report.checks.push_back(taint_check(root));
    // A constant entry: nothing is inspected, so its status is the same on every run.
    report.checks.push_back(check("mcp.stdout_stderr_hygiene", S::Ok,
                                  "operator diagnostics are configured for stderr; MCP stdout remains protocol-only"));
    report.checks.push_back(bindings_check(root, fix));
    report.checks.push_back(tracked_check(root, fix));
    report.checks.push_back(gitignore_check(root, fix));
    for (const auto& c : report.checks) {
        // Only problems clear the flag. A report with warnings alone keeps ok but still lists a
        // next action for each of them.
        if (c.status == S::Problem) report.ok = false;
        if (auto hint = doctor_remediation_hint(c)) report.next_actions.push_back(std::move(*hint));
    }
    return report;
}

base::OrderedJson report_json(const DoctorReport& report) {
    // Created as an array up front, so a report without checks still gives an empty list.
    base::OrderedJson checks = base::OrderedJson::array();
    for (const auto& c : report.checks) {
        base::OrderedJson one = base::OrderedJson::object();
        one["id"] = c.id;
        one["status"] = status_text(c.status);
        // Kept beside the status text so that a reader of the JSON can test a boolean instead of
        // comparing strings.
        one["fixed"] = c.fixed();
        one["message"] = c.message;
        checks.push_back(std::move(one));
    }
    base::OrderedJson out = base::OrderedJson::object();
    out["ok"] = report.ok;
    // The array is moved in, so `checks` must not be used after this; next_actions is copied
    // because the report is const.
    out["checks"] = std::move(checks);
    out["next_actions"] = report.next_actions;
    return out;
}

} // namespace quillmark::agents::doctor
