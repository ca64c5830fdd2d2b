/*
 * Routes a parsed command line to the code that carries it out and turns the outcome into an exit
 * status. dispatch logs the command's words and visits the command variant; handlers that yield
 * only success or an error go through finished(), while analyze, config and doctor can supply a
 * status of their own. An error is passed to the caller unprinted, and a plain status means that
 * there is no error left to report. loads_dotenv answers a separate question about the same
 * variant and runs nothing.
 */
#include "cli/entry/dispatch.h"

#include <unistd.h>

#include "analyze/run/run_analyze.h"
#include "base/log/log.h"
#include "base/variant/overloaded.h"
#include "cli/commands/analyze_gate.h"
#include "cli/config/config_command.h"
#include "cli/db/db_command.h"
#include "cli/doctor/doctor_command.h"
#include "cli/guidance/guidance_command.h"
#include "cli/hook/hook_command.h"
#include "cli/install/install_command.h"
#include "cli/report/stdout_text.h"
#include "cli/sarif/sarif_import.h"
#include "cli/serve/serve_command.h"

namespace quillmark::cli {
namespace {

// Settles the secret override before anything else, then runs the analysis on a copy of the
// options that carries the mode. A refusal is a status and not an error, so its one line on
// standard error is all that this function reports.
base::Result<ExitStatus> run_analyze_command(const AnalyzeArgs& args) {
    auto mode = secret_override_mode(args);
    if (!mode) {
        // Nothing of the run has started: no lock, no database, no files.
        write_stderr(override_token_refusal_line());
        return secrets::kOverrideRefusedStatus;
    }
    analyze::run::AnalyzeOptions options = args.options;
    options.override_mode = *mode;
    auto outcome = analyze::run::run_analyze(options);
    // A failed run returns here, before anything is written, so standard output stays empty for a
    // JSON reader.
    if (!outcome.ok()) return std::move(outcome).take_error();
    // With --json a consumer pipes standard output into a JSON reader, so it carries the
    // document alone and the human line goes beside the log.
    (args.options.json ? write_stderr : write_stdout)(outcome->summary);
    write_stdout(outcome->json);
    return outcome->exit_status;
}

// Adapts handlers that have no status of their own: success becomes 0 and an error passes through
// unchanged.
base::Result<ExitStatus> finished(base::Result<void> outcome) {
    if (!outcome.ok()) return std::move(outcome).take_error();
    return ExitStatus{0};
}

} // namespace

// The default is true, so a new command reads `.env` unless it is excluded here. For example,
// `guidance show` gives true and `guidance edit` gives false.
bool loads_dotenv(const Commands& command) {
    if (std::holds_alternative<AnalyzeArgs>(command)) return false;
    if (const auto* guidance = std::get_if<GuidanceCommand>(&command))
        return !std::holds_alternative<GuidanceCreateArgs>(*guidance) && !std::holds_alternative<GuidanceEditArgs>(*guidance);
    return true;
}

std::string command_words(const Commands& command) {
    // The visitor has no catch-all, so a new alternative does not compile until it has a name
    // here. The outer lambdas spell out std::string because std::visit needs one return type for
    // all of them.
    return std::visit(
        base::Overloaded{
            [](const InstallArgs&) -> std::string { return "install"; },
            [](const AnalyzeArgs&) -> std::string { return "analyze"; },
            [](const ServeArgs&) -> std::string { return "serve"; },
            [](const HookCommand&) -> std::string { return "hook session-start"; },
            [](const DbCommand& db) -> std::string {
                // Unlike the visitor, this two-way choice has no compile-time check: whatever is
                // not a backup is named "db checkpoint". The llm and semantic choices below work
                // in the same way.
                return std::holds_alternative<DbBackupArgs>(db) ? "db backup" : "db checkpoint";
            },
            [](const GuidanceCommand& g) -> std::string {
                return std::visit(
                    base::Overloaded{
                        [](const GuidanceCreateArgs&) { return "guidance create"; },
                        [](const GuidanceEditArgs&) { return "guidance edit"; },
                        [](const GuidanceShowArgs&) { return "guidance show"; },
                        [](const GuidanceListArgs&) { return "guidance list"; },
                        [](const GuidanceDeleteArgs&) { return "guidance delete"; },
                        [](const GuidancePromoteArgs&) { return "guidance promote"; },
                        [](const GuidanceExportArgs&) { return "guidance export"; },
                        [](const GuidanceImportArgs&) { return "guidance import"; },
                    },
                    static_cast<const GuidanceCommand::variant&>(g));
            },
            [](const ConfigCommand& c) -> std::string {
                return std::visit(
                    base::Overloaded{
                        [](const ConfigExampleArgs&) { return "config example"; },
                        [](const ConfigCheckArgs&) { return "config check"; },
                        [](const LlmCommand& llm) {
                            return std::holds_alternative<LlmStatusArgs>(llm) ? "config llm status" : "config llm set";
                        },
                        [](const SemanticCommand& semantic) {
                            return std::holds_alternative<SemanticStatusArgs>(semantic) ? "config semantic status"
                                                                                       : "config semantic set";
                        },
                    },
                    static_cast<const ConfigCommand::variant&>(c));
            },
            [](const DoctorArgs&) -> std::string { return "doctor"; },
            [](const SarifCommand&) -> std::string { return "sarif import"; },
        },
        static_cast<const Commands::variant&>(command));
}

base::Result<ExitStatus> dispatch(Cli cli) {
    // Refers into the by-value cli parameter, which outlives the visit, so handlers can take their
    // arguments by reference.
    const Commands& command = cli.command;
    base::log::debug("quillmark::cli", "dispatch command", {{"command", command_words(command)}});
    return std::visit(
        base::Overloaded{
            [](const InstallArgs& args) -> base::Result<ExitStatus> {
                return finished(install::run_install_command(args));
            },
            [](const AnalyzeArgs& args) -> base::Result<ExitStatus> { return run_analyze_command(args); },
            [](const ServeArgs& args) -> base::Result<ExitStatus> { return finished(serve::run_serve(args)); },
            [](const HookCommand& sub) -> base::Result<ExitStatus> {
                // The hook reports no failure through the status: once the call returns, the
                // command ends with 0.
                hook::run_session_start_hook(std::get<SessionStartArgs>(sub).path);
                return ExitStatus{0};
            },
            [](const DbCommand& sub) -> base::Result<ExitStatus> { return finished(db::run_db(sub)); },
            [](const GuidanceCommand& sub) -> base::Result<ExitStatus> { return finished(guidance::run_guidance(sub)); },
            [](const ConfigCommand& sub) -> base::Result<ExitStatus> { return config::run_config_command(sub); },
            [](const DoctorArgs& args) -> base::Result<ExitStatus> {
                auto healthy = doctor::run_doctor(args.path, args.fix, args.format);
                // Two kinds of bad outcome stay apart here. An unusable path is an error for the
                // caller to print, while a project with problems left gives status 1, its report
                // being already written.
                if (!healthy.ok()) return std::move(healthy).take_error();
                return ExitStatus{*healthy ? 0 : 1};
            },
            [](const SarifCommand& sub) -> base::Result<ExitStatus> {
                const auto& args = std::get<SarifImportArgs>(sub);
                return finished(sarif::run_sarif_import(args.file, args.scan_source, args.path));
            },
        },
        static_cast<const Commands::variant&>(command));
}

} // namespace quillmark::cli
