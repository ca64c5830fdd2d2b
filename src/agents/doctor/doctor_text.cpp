// The text report's lines, drawn from the findings of a doctor run.
#include "agents/doctor/doctor_text.h"

#include <fmt/format.h>

namespace quillmark::agents::doctor {
namespace {

using S = CheckStatus;

// The report's lines and its two counters; only problems decide the result.
class Lines {
public:
    // The report is held by reference, so it must outlive this object; text_report reads the same
    // counters back for its summary line.
    explicit Lines(TextReport& out) : m_out(out) {}
    void ok(std::string_view text) { line("  ✓ ", text); }
    void problem(std::string_view text) {
        line("  ✗ ", text);
        ++m_out.problems;
    }
    void warning(std::string_view text) {
        line("  ⚠ ", text);
        ++m_out.warnings;
    }
    void fix(std::string_view text) { line("      fix: ", text); }
    void verbatim(std::string_view text) { line("", text); }
    // A fixed surface reads as healthy.
    void status(S status, std::string_view text) {
        // Problem and Warning go through their own methods because those also raise the counters.
        // Ok and Fixed both end at the ✓ line, which counts nothing.
        if (status == S::Problem) return problem(text);
        if (status == S::Warning) return warning(text);
        ok(text);
    }

private:
    void line(std::string_view prefix, std::string_view text) {
        m_out.text += prefix;
        m_out.text += text;
        m_out.text += '\n';
    }
    TextReport& m_out;
};

// std::get throws std::bad_variant_access when the surface's finding is not an AssetFinding, so
// callers may pass asset surfaces only.
void asset_lines(Lines& out, DoctorRun& run, Surface surface) {
    const auto& found = std::get<AssetFinding>(run.finding(surface));
    const AssetWording& wording = asset_wording(surface);
    out.status(found.status, asset_message(wording, found, true));
    if (auto hint = asset_text_hint(wording, found)) out.fix(*hint);
    // A surface whose own line is ✓ can still raise a counter here, because every missing program
    // brings its own status line and fix line.
    for (const auto& missing : found.missing_programs) {
        out.status(missing_program_status(missing), missing_program_message(missing));
        out.fix(missing_program_fix(missing));
    }
}

void index_lines(Lines& out, DoctorRun& run) {
    const auto& probe = std::get<SchemaProbe>(run.finding(Surface::Schema));
    Verdict verdict = schema_verdict(probe);
    out.status(verdict.status, verdict.message);
    if (verdict.status == S::Ok) return;
    // These probe states are picked out before the general advice at the end, since a newer or
    // unreadable database needs a different step from installing and analyzing again.
    if (std::holds_alternative<SchemaNewer>(probe))
        return out.fix("upgrade quillmark to match or exceed the schema version of the database");
    if (const auto* unreadable = std::get_if<SchemaUnreadable>(&probe))
        return out.fix(unreadable->permission
                           ? "run as the user that owns the store, or grant this user the permission named above"
                           : "check permissions; if corrupt, remove .kest/quillmark/quillmark.db and re-analyze");
    out.fix("quillmark install --path . && quillmark analyze .");
}

void llm_lines(Lines& out, DoctorRun& run) {
    out.verbatim("--- llm ---");
    const auto& report = std::get<LiveProviderReport>(run.finding(Surface::Llm));
    // A failed report ends here with one problem and one fix line; its warnings are not printed.
    if (!report.ok) {
        out.problem(report.message);
        return out.fix(fmt::format("quillmark config check  (docs: {})", kOpenRouterDocsUrl));
    }
    out.ok(report.message);
    // Warnings are counted one by one, so an ok report with two of them prints one ✓ line and adds
    // 2 to the warning counter.
    for (const auto& warning : report.warnings) {
        out.warning(warning);
        out.fix("quillmark config check");
    }
}

std::string summary(const TextReport& out, bool fix) {
    // Problems hide warnings: with 2 problems and 3 warnings the line reads "2 problems found" and
    // leaves the 3 out.
    if (out.problems > 0)
        return fmt::format("{} problem{} found{}", out.problems, out.problems == 1 ? "" : "s",
                           fix ? "." : " (run with --fix to repair).");
    if (out.warnings > 0)
        return fmt::format("{} warning{}; no problems (run with --fix to wire optional surfaces).", out.warnings,
                           out.warnings == 1 ? "" : "s");
    return "All orientation surfaces healthy.";
}

} // namespace

TextReport text_report(DoctorRun& run) {
    TextReport report;
    Lines out(report);
    out.verbatim(run.fix() ? "quillmark doctor --fix" : "quillmark doctor");
    // Each repair happens where its surface is reported; the index, the LLM posture and the
    // session lines are looked at after all of them.
    for (Surface surface : {Surface::SkillPack, Surface::Hook, Surface::Mcp, Surface::Instructions, Surface::Bindings,
                            Surface::Tracked, Surface::Gitignore})
        asset_lines(out, run, surface);
    index_lines(out, run);
    llm_lines(out, run);
    out.verbatim("--- index ---");
    // finding() returns a reference, so the range stays valid for the whole loop; a finding
    // returned by value could be destroyed before the first pass.
    for (const auto& line : std::get<SessionFinding>(run.finding(Surface::Freshness)).lines) out.verbatim(line);
    // This must stay last, since the counters are final only once every surface has been worded.
    out.verbatim(summary(report, run.fix()));
    return report;
}

} // namespace quillmark::agents::doctor
