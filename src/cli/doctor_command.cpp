/*
 * Examines the agent-related setup of one project directory, repairs what it can when asked, and
 * returns whether a problem is left. run_doctor resolves the path, then either prints the shared
 * checks as JSON or builds a text report. For text, the report functions run one after another on
 * a common TextReport: a surface in order gets an ok line, and one that is not gets a finding with
 * a hint, or a repair followed by a second look. The index and provider checks only report. The
 * summary and the result come from the report's counters, so they are read after the last check.
 */
#include "cli/doctor_command.h"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "agents/doctor_checks.h"
#include "agents/doctor_probes.h"
#include "agents/hook_settings.h"
#include "agents/instruction_blocks.h"
#include "agents/integration_bindings.h"
#include "agents/mcp_registration.h"
#include "agents/skill_pack.h"
#include "base/json.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "cli/hook_command.h"
#include "cli/stdout_text.h"

namespace quillmark::cli::doctor {
namespace fs = std::filesystem;
using namespace agents::doctor;

namespace {

constexpr std::string_view kJoint = kTextJoint;

// Drops the bool of a successful write and passes an error on, so that installers can serve as
// repair actions. The bool is not missed, because the second lambda given to run_repair reads the
// surface afresh.
base::Result<void> discard(base::Result<bool> written) {
    if (!written.ok()) return std::move(written).take_error();
    return base::ok();
}

// The text report's lines and its two counters; only problems decide the result.
class TextReport {
public:
    void ok(std::string_view text) { line("  ✓ ", text); }
    void problem(std::string_view text) {
        line("  ✗ ", text);
        ++m_problems;
    }
    void warning(std::string_view text) {
        line("  ⚠ ", text);
        ++m_warnings;
    }
    // A hint belongs to the finding just above it, so call this right after problem() or
    // warning(). It changes no counter.
    void fix(std::string_view text) { line("      fix: ", text); }
    void verbatim(std::string_view text) { line("", text); }
    // A repair's outcome: its ok line when fixed, else a problem (or a warning, where the
    // surface is optional).
    void repaired(const RepairOutcome& outcome, std::string_view subject, std::string_view fixed_text,
                  bool failures_warn = false) {
        // Any result other than Fixed raises one of the two counters, so a repair that was tried
        // but did not work still shows up in the summary.
        std::string text = repair_text(outcome, subject, kJoint, fixed_text);
        if (outcome.result == RepairResult::Fixed) ok(text);
        else if (failures_warn) warning(text);
        else problem(text);
    }
    int problems() const { return m_problems; }
    int warnings() const { return m_warnings; }
    // Nothing reaches standard output before this call. The text is not cleared, so a second call
    // would print the report twice.
    void flush() const { write_stdout(m_text); }

private:
    void line(std::string_view prefix, std::string_view text) {
        m_text += prefix;
        m_text += text;
        m_text += '\n';
    }
    std::string m_text;
    int m_problems = 0;
    int m_warnings = 0;
};

// Without fix this only reads. With fix it reinstalls the pack and checks it again, keeping the
// label of the state found first as the subject of the outcome line.
void report_skill_pack(TextReport& out, const fs::path& root, bool fix) {
    auto status = agents::check_skill_pack(root);
    if (status == agents::SkillPackStatus::Current) return out.ok(kSkillPackCurrent);
    std::string subject = fmt::format("skill pack {}", skill_pack_label(status));
    if (!fix) {
        out.problem(subject);
        return out.fix("quillmark install --skills");
    }
    // Both bases are passed whichever of them was at fault, which is what the outcome text below
    // tells the user.
    std::vector<std::string> bases = {std::string(agents::kClaudeSkillsBase), std::string(agents::kCodexSkillsBase)};
    out.repaired(run_repair([&] { return discard(agents::install_skill_pack(root, bases)); },
                            [&] { return agents::check_skill_pack(root) == agents::SkillPackStatus::Current; }),
                 subject, "fixed (reinstalled .claude + .agents)");
}

void report_hook(TextReport& out, const fs::path& root, bool fix) {
    using H = agents::HookStatus;
    H status = agents::check_session_start_hook(root);
    if (status == H::Present) return out.ok(kHookPresent);
    // This return comes before the fix branch on purpose of order: settings that cannot be parsed
    // are left to the user, and no merge is tried on them even with --fix.
    if (status == H::Unparseable)
        return out.problem(".claude/settings.json is not parseable JSON — fix it by hand, then re-run");
    std::string_view label = hook_label(status);
    if (!fix) {
        out.problem(label);
        return out.fix("quillmark install --hooks");
    }
    out.repaired(run_repair([&] { return discard(agents::merge_session_start_hook(root)); },
                            [&] { return agents::check_session_start_hook(root) == H::Present; }),
                 label, "fixed");
}

// Sorts the states in order: present, unparseable and unrecognised command each return early, so
// the merge at the end sees only the states that are left.
void report_mcp(TextReport& out, const fs::path& root, bool fix) {
    using M = agents::McpJsonStatus;
    M status = agents::check_mcp_json(root);
    if (status == M::Present) return out.ok(kMcpPresent);
    if (status == M::Unparseable) return out.problem(".mcp.json is not parseable JSON — fix it by hand, then re-run");
    // The same entry counts differently by mode. Without --fix it is a problem and makes the
    // result false; with --fix it is a warning, which alone leaves the result true.
    if (status == M::UnrecognizedCommand) {
        // Built before the upsert, so the message describes the entry as it was found.
        std::string text = unrecognized_command_text(root);
        if (!fix) {
            out.problem(text);
            return out.fix("if this is a deliberate wrapper, leave it; otherwise set `command` to `quillmark` or "
                           "remove the entry — `--fix` will not clobber it");
        }
        // The upsert leaves a foreign command as it is; what it says about that does not matter.
        (void)agents::upsert_mcp_json(root);
        return out.warning(text + "; left the command in place for you to review");
    }
    std::string_view label = mcp_label(status);
    if (!fix) {
        out.problem(label);
        return out.fix("quillmark doctor --fix  (or add the entry to .mcp.json manually)");
    }
    out.repaired(run_repair([&] { return discard(agents::upsert_mcp_json(root)); },
                            [&] { return agents::check_mcp_json(root) == M::Present; }),
                 label, "fixed (merged quillmark serve entry)");
}

// Prints the outcome lines; 1 when a problem remains, else 0.
int repair_instruction_blocks(TextReport& out, const fs::path& root, std::string_view label) {
    auto outcome = agents::upsert_instruction_block(root);
    if (!outcome.ok()) {
        out.problem(fmt::format("{} — repair failed: {}", label, outcome.error().message()));
        return 1;
    }
    // The files are read again rather than trusting the write. This comes before the symlink test,
    // so skipped targets matter only when the blocks are still not all in order.
    if (worst_block_state(instruction_block_states(root)) == agents::InstructionBlockStatus::Present) {
        out.ok(fmt::format("{} — fixed", label));
        return 0;
    }
    // Names the skipped links as the reason the state is still bad; without this case the user
    // would see only that the repair did not converge.
    if (!outcome->skipped_symlinks.empty()) {
        out.problem(fmt::format("{} — repair skipped symlinked target(s) {}", label,
                                join_paths(outcome->skipped_symlinks)));
        out.fix("replace the symlink with a regular file, then re-run quillmark doctor --fix");
        return 1;
    }
    out.problem(fmt::format("{} — repair did not converge", label));
    return 1;
}

// Reduces the block states to the worst one and reports that alone, so there is one finding
// however many files carry a block.
void report_instructions(TextReport& out, const fs::path& root, bool fix) {
    using B = agents::InstructionBlockStatus;
    B worst = worst_block_state(instruction_block_states(root));
    std::string_view label = block_label(worst);
    if (worst == B::Present) return out.ok(label);
    // Repair covers a missing block too, although without --fix a missing block is only a warning.
    if (fix) {
        repair_instruction_blocks(out, root, label);
        return;
    }
    // A project with no block still passes, since a warning does not affect the result. Any other
    // state that is not Present is a problem and fails it.
    if (worst == B::Missing) {
        out.warning(label);
        return out.fix("quillmark install --instructions");
    }
    out.problem(label);
    out.fix("quillmark doctor --fix");
}

// Without --fix, bindings that are not current are a warning. A repair that fails is a problem,
// because failures_warn keeps its default of false.
void report_bindings(TextReport& out, const fs::path& root, bool fix) {
    using B = agents::BindingsStatus;
    B status = agents::inspect_bindings(root);
    if (status == B::Current) return out.ok(kBindingsCurrent);
    if (status == B::Unparseable)
        return out.problem("three-way integration bindings are not parseable — fix config files by hand, then re-run");
    if (!fix) {
        out.warning(kBindingsLabel);
        return out.fix("quillmark doctor --fix");
    }
    out.repaired(run_repair([&] { return discard(agents::install_bindings(root)); },
                            [&] { return agents::inspect_bindings(root) == B::Current; }),
                 kBindingsLabel, "fixed");
}

// The good state here is a negative one, so the check after the repair asks that git no longer
// tracks the database. `git rm --cached` removes the index entry and leaves the file on disk.
void report_tracked(TextReport& out, const fs::path& root, bool fix) {
    if (!git_is_tracked(root)) return out.ok(kDbNotTracked);
    if (!fix) {
        out.problem(kDbTrackedLabel);
        return out.fix("git rm --cached .kest/quillmark/quillmark.db  (or quillmark doctor --fix)");
    }
    out.repaired(run_repair([&] { return git_rm_cached_db(root); }, [&] { return !git_is_tracked(root); }),
                 kDbTrackedLabel, "fixed (git rm --cached)");
}

// This surface cannot make the result false: the finding is a warning, and the last argument of
// repaired() turns a failed rewrite into a warning as well.
void report_gitignore(TextReport& out, const fs::path& root, bool fix) {
    GitignoreState state = gitignore_state(root);
    if (state == GitignoreState::Current) return out.ok(kGitignoreCurrent);
    std::string_view label = gitignore_label(state);
    if (!fix) {
        out.warning(label);
        return out.fix("quillmark doctor --fix (or quillmark install)");
    }
    out.repaired(run_repair([&] { return rewrite_store_gitignore(root); },
                            [&] { return gitignore_state(root) == GitignoreState::Current; }),
                 label, "fixed", true);
}

// Takes no fix flag, since it only reports. The verdict sets the severity, while the kind of probe
// picks the hint.
void report_index(TextReport& out, const fs::path& root) {
    constexpr std::string_view kAnalyzeFix = "quillmark install --path . && quillmark analyze .";
    SchemaProbe probe = probe_index_schema(root);
    Verdict verdict = schema_verdict(probe);
    if (verdict.status == CheckStatus::Ok) return out.ok(verdict.message);
    if (verdict.status == CheckStatus::Warning) out.warning(verdict.message);
    else out.problem(verdict.message);
    // These two kinds need their own advice and must return before the general hint at the end,
    // which tells the user to install and analyze.
    if (std::holds_alternative<SchemaNewer>(probe))
        return out.fix("upgrade quillmark to match or exceed the schema version of the database");
    if (std::holds_alternative<SchemaUnreadable>(probe))
        return out.fix("check permissions; if corrupt, remove .kest/quillmark/quillmark.db and re-analyze");
    out.fix(kAnalyzeFix);
}

void report_llm(TextReport& out, const fs::path& root) {
    out.verbatim("--- llm ---");
    // A failed check here is a problem like any other, so it makes the whole command report false.
    // Warnings are listed only when the check itself passed.
    LiveProviderReport report = check_live_provider(root);
    if (!report.ok) {
        out.problem(report.message);
        return out.fix(fmt::format("quillmark config check  (docs: {})", kOpenRouterDocsUrl));
    }
    out.ok(report.message);
    for (const auto& warning : report.warnings) {
        out.warning(warning);
        out.fix("quillmark config check");
    }
}

// Problems hide warnings: 1 problem and 2 warnings without --fix give "1 problem found (run with
// --fix to repair).", while 0 and 2 give "2 warnings; no problems" and the hint.
std::string summary(const TextReport& out, bool fix) {
    if (out.problems() > 0)
        return fmt::format("{} problem{} found{}", out.problems(), out.problems() == 1 ? "" : "s",
                           fix ? "." : " (run with --fix to repair).");
    if (out.warnings() > 0)
        return fmt::format("{} warning{}; no problems (run with --fix to wire optional surfaces).", out.warnings(),
                           out.warnings() == 1 ? "" : "s");
    return "All orientation surfaces healthy.";
}

// The order matters. Repairs run before the session lines are fetched, so those lines are produced
// from the repaired project, and the summary must follow all checks because it reads their
// counters.
bool text_report(const fs::path& root, bool fix) {
    TextReport out;
    out.verbatim(fix ? "quillmark doctor --fix" : "quillmark doctor");
    report_skill_pack(out, root, fix);
    report_hook(out, root, fix);
    report_mcp(out, root, fix);
    report_instructions(out, root, fix);
    report_bindings(out, root, fix);
    report_tracked(out, root, fix);
    report_gitignore(out, root, fix);
    report_index(out, root);
    report_llm(out, root);
    out.verbatim("--- index ---");
    for (const auto& line : hook::session_lines_caught(root)) out.verbatim(line);
    out.verbatim(summary(out, fix));
    out.flush();
    return out.problems() == 0;
}

} // namespace

base::Result<bool> run_doctor(const fs::path& path, bool fix, OutputFormat format) {
    struct stat st {};
    // Tested apart from canonical() to give a message that names --path. stat follows symlinks, so
    // a dangling link ends here too.
    if (::stat(path.c_str(), &st) != 0)
        return base::Error(fmt::format("target directory does not exist: {}. Create it first or pass a valid --path.",
                                       base::display_path(path)));
    std::error_code ec;
    // The checks get an absolute root with symlinks resolved. The error_code overload makes a
    // failure a returned error instead of an exception.
    fs::path root = fs::canonical(path, ec);
    if (ec)
        return base::os_error(ec.value()).context(fmt::format("cannot canonicalise --path {}", base::display_path(path)));
    if (format == OutputFormat::Json) {
        // This path does not touch TextReport: repairs, checks and the verdict all come from
        // run_doctor_checks, which gets the session lines as a callback.
        auto report = agents::doctor::run_doctor_checks(root, fix, hook::session_lines_caught);
        write_stdout(base::dump_pretty(report_json(report)) + "\n");
        return report.ok;
    }
    return text_report(root, fix);
}

} // namespace quillmark::cli::doctor
