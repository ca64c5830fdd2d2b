// The JSON form of a doctor run: one check per surface, and the hints of those needing attention.
#include "agents/doctor/doctor_checks.h"

#include <array>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "storage/schema/migrations.h"

namespace quillmark::agents::doctor {
namespace fs = std::filesystem;

namespace {

using S = CheckStatus;

// Turns a doctor run into a list of checks with next actions, and that list into ordered JSON.
// json_report takes each surface's finding in turn, json_check picks the branch for the finding's
// type, and each branch settles a status and a message. Only when all checks exist does a second
// pass work out the overall ok and the hints. report_json then copies the result member by member
// and judges nothing.
DoctorCheck check(std::string_view id, S status, std::string message) {
    return DoctorCheck{std::move(message), std::string(id), status};
}

// The status is always the verdict's own. Only the message changes: a ready store gets new wording
// with the schema version, an unmigrated one gets advice appended, and other states keep the
// verdict's text.
DoctorCheck schema_check(std::string_view id, const SchemaProbe& probe) {
    Verdict verdict = schema_verdict(probe);
    if (std::holds_alternative<SchemaReady>(probe))
        verdict.message = fmt::format(".kest/quillmark store database is present and readable (schema v{})",
                                      storage::schema::kSchemaVersion);
    if (std::holds_alternative<SchemaUnmigrated>(probe))
        verdict.message += ". Run `quillmark install` + `quillmark analyze`";
    return check(id, verdict.status, verdict.message);
}

// Only the line is lowered, so the needle must already be lower case: "May Be Stale" is found by
// "may be stale".
bool ascii_contains_lower(std::string_view line, std::string_view needle) {
    return base::ascii_lower(line).find(needle) != std::string::npos;
}

// One stale line among several is enough for a warning, and a session without lines gives Ok with
// an empty message. The status hangs on the wording of the lines, so a change to that phrase must
// be made here too.
DoctorCheck freshness_check(std::string_view id, const SessionFinding& session) {
    std::string message;
    bool stale = false;
    for (const auto& line : session.lines) {
        if (!message.empty()) message += "\n";
        message += line;
        stale = stale || ascii_contains_lower(line, "may be stale");
    }
    return check(id, stale ? S::Warning : S::Ok, message);
}

// A failed report shows its message alone, even if it also has warnings. Otherwise two warnings
// give "message; first; second".
DoctorCheck llm_check(std::string_view id, const LiveProviderReport& report) {
    if (!report.ok) return check(id, S::Problem, report.message);
    if (report.warnings.empty()) return check(id, S::Ok, report.message);
    return check(id, S::Warning, fmt::format("{}; {}", report.message, fmt::join(report.warnings, "; ")));
}

DoctorCheck json_check(Surface surface, const Finding& finding) {
    const std::string_view id = surface_id(surface);
    if (const auto* asset = std::get_if<AssetFinding>(&finding)) {
        std::string message = asset_message(asset_wording(surface), *asset, false);
        for (const auto& missing : asset->missing_programs) message += "; " + missing_program_message(missing);
        // This status takes the missing programs into account, while asset->status does not;
        // json_report relies on that difference when it picks hints.
        return check(id, asset_status_with_programs(*asset), std::move(message));
    }
    if (const auto* probe = std::get_if<SchemaProbe>(&finding)) return schema_check(id, *probe);
    if (const auto* report = std::get_if<LiveProviderReport>(&finding)) return llm_check(id, *report);
    if (const auto* session = std::get_if<SessionFinding>(&finding)) return freshness_check(id, *session);
    // The last alternative is taken without a test, so a new type in Finding needs its own branch
    // above or std::get throws here.
    const auto& settled = std::get<SettledFinding>(finding);
    return check(id, settled.status, settled.message);
}

constexpr std::string_view kFixOnly = "Run `quillmark doctor --fix`.";

struct Hint {
    std::string_view id;
    std::string_view text;
};
// Searched by exact id, so a renamed check loses its hint and falls back to the general "Review
// doctor check" text. The array's size is written out and has to grow with each entry added.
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

// The switch has no default, so compilers that check enum switches can warn when a new status is
// not handled. Fixed leaves by break to give the function a final return.
std::string_view status_text(CheckStatus status) {
    switch (status) {
    case S::Ok: return "ok";
    case S::Warning: return "warning";
    case S::Problem: return "problem";
    case S::Fixed: break;
    }
    return "fixed";
}

// Ok and Fixed checks get no hint. llm.provider is handled before the table because its text is
// formatted with the docs address.
std::optional<std::string> doctor_remediation_hint(const DoctorCheck& c) {
    if (c.status != S::Problem && c.status != S::Warning) return std::nullopt;
    if (c.id == "llm.provider")
        return fmt::format("Run `quillmark config check` to see the effective LLM state; to enable live summaries set "
                           "llm_policy.enabled: true + allow_live_provider: true and supply the provider credential. "
                           "See {}.",
                           kOpenRouterDocsUrl);
    for (const auto& hint : kHints)
        if (hint.id == c.id) return std::string(hint.text);
    return fmt::format("Review doctor check `{}`.", c.id);
}

DoctorReport json_report(DoctorRun& run) {
    DoctorReport report;
    // Table order: the settings checks see quillmark.yaml before the bindings repair rewrites it.
    for (std::size_t i = 0; i < kSurfaceCount; ++i) {
        const auto surface = static_cast<Surface>(i);
        report.checks.push_back(json_check(surface, run.finding(surface)));
    }
    for (std::size_t i = 0; i < kSurfaceCount; ++i) {
        // A copy, so that the status replaced below steers only the choice of hint and the
        // published check keeps its own.
        DoctorCheck c = report.checks[i];
        // Tested before the replacement, so a problem caused by missing programs still counts.
        // Warnings and fixed checks leave ok true.
        if (c.status == S::Problem) report.ok = false;
        const auto* asset = std::get_if<AssetFinding>(&run.finding(static_cast<Surface>(i)));
        // The surface's own hint follows its own state; each missing program brings its fix.
        if (asset != nullptr) c.status = asset->status;
        // An asset that is itself Ok but lacks two programs adds no surface hint here and two
        // fixes below.
        if (auto hint = doctor_remediation_hint(c)) report.next_actions.push_back(std::move(*hint));
        if (asset == nullptr) continue;
        for (const auto& missing : asset->missing_programs) report.next_actions.push_back(missing_program_fix(missing));
    }
    return report;
}

base::OrderedJson report_json(const DoctorReport& report) {
    base::OrderedJson checks = base::OrderedJson::array();
    for (const auto& c : report.checks) {
        // OrderedJson keeps insertion order, so these assignments also set the order of the
        // members in the output.
        base::OrderedJson one = base::OrderedJson::object();
        one["id"] = c.id;
        one["status"] = status_text(c.status);
        one["fixed"] = c.fixed();
        one["message"] = c.message;
        checks.push_back(std::move(one));
    }
    base::OrderedJson out = base::OrderedJson::object();
    out["ok"] = report.ok;
    out["checks"] = std::move(checks);
    out["next_actions"] = report.next_actions;
    return out;
}

} // namespace quillmark::agents::doctor
