// Running one `config` subcommand and putting its report on standard output.
#include "cli/config/config_command.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/files/fd.h"
#include "cli/config/config_command_load.h"
#include "cli/config/config_command_reports.h"
#include "cli/config/config_command_set.h"
#include "config/mcp_config/config_example.h"
#include "config/providers/provider_names.h"

namespace quillmark::cli::config {
namespace {

namespace cfg = quillmark::config;

// Runs one parsed `config` subcommand and prints its report. run_config_command hands an empty
// string to `run`, which dispatches on the variant and lets the chosen handler append to it; the
// text is written in one go at the end, and only if the handler succeeded. Failures travel back as
// errors, while the int is the exit status of a command that did produce its report.
base::Result<void> write_stdout(std::string_view text) {
    return base::write_all(STDOUT_FILENO, text).context("write the report to standard output");
}

base::Result<void> run_example(const ConfigExampleArgs& args, std::string& out) {
    if (!args.provider) {
        out += cfg::config_example_template();
        return base::ok();
    }
    // The provider is parsed before anything is appended, so an unknown name leaves the report
    // empty.
    auto kind = cfg::parse_llm_provider(*args.provider);
    if (!kind.ok())
        return base::fail(fmt::format("unknown --provider {}: {}; accepted values match `llm_policy.provider` "
                                      "(openrouter, codex_cli, claude_cli, recording, and their aliases)",
                                      *args.provider, kind.error().message()));
    out += cfg::config_example_with_provider(*kind);
    return base::ok();
}

base::Result<void> run_semantic_status(const SemanticStatusArgs& args, std::string& out) {
    // The second argument says whether the user named the file: a missing default file gives
    // built-in defaults, while a named one goes to the loader regardless.
    ReportedConfig reported = QM_TRY(load_for_report(config_file(args.path, args.config), args.config.has_value()));
    report_line(out, 24, "quillmark.yaml:", reported.source);
    print_semantic_status(args.path, reported.config, out);
    return base::ok();
}

base::Result<int> run(const ConfigCommand& command, std::string& out) {
    if (const auto* example = std::get_if<ConfigExampleArgs>(&command)) {
        QM_TRY(run_example(*example, out));
        return 0;
    }
    if (const auto* check = std::get_if<ConfigCheckArgs>(&command)) return print_config_check(check->path, check->config, out);
    if (const auto* llm = std::get_if<LlmCommand>(&command)) {
        if (const auto* status = std::get_if<LlmStatusArgs>(llm)) return print_config_check(status->path, status->config, out);
        QM_TRY(run_llm_set(std::get<LlmSetArgs>(*llm), out));
        return 0;
    }
    // The other alternatives were handled above. std::get throws if the variant holds something
    // else, so a new subcommand needs its own branch before this line.
    const auto& semantic = std::get<SemanticCommand>(command);
    if (const auto* status = std::get_if<SemanticStatusArgs>(&semantic)) {
        QM_TRY(run_semantic_status(*status, out));
        return 0;
    }
    QM_TRY(run_semantic_set(std::get<SemanticSetArgs>(semantic), out));
    return 0;
}

} // namespace

base::Result<int> run_config_command(ConfigCommand command) {
    std::string out;
    // An LLM posture error is a status of 1, not a failure, so its report still gets written
    // below.
    int status = QM_TRY(run(command, out));
    QM_TRY(write_stdout(out));
    return status;
}

} // namespace quillmark::cli::config
