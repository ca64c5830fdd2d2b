// The parse of the command line and the extraction of its record, with every usage error
// rendered for standard error.
#include "cli/command_line/command_line.h"

#include "cli/args/args_help.h"
#include "cli/command_line/command_tree.h"

namespace quillmark::cli {
namespace {

args::EarlyExit usage_failure(const args::UsageError& error) {
    return args::EarlyExit{args::render_usage_error(error), true, args::kUsageErrorStatus};
}

} // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& argv) {
    const args::CommandSpec root = cli_command();
    args::ParseResult parsed = args::parse_args(root, argv);
    if (auto* exit = std::get_if<args::EarlyExit>(&parsed)) return std::move(*exit);
    if (auto* error = std::get_if<args::UsageError>(&parsed)) return usage_failure(*error);
    auto cli = Cli::from_matches(std::get<args::Matches>(parsed));
    if (cli.ok()) return std::move(cli).value();
    // The extraction knows no command node; its errors show the program's own usage line.
    args::UsageError error = args::usage_error_of(cli.error());
    error.usage = args::usage_line(root, args::program_name(root, argv));
    return usage_failure(error);
}

ParseOutcome parse_command_line(int argc, const char* const* argv) {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return parse_command_line(args);
}

} // namespace quillmark::cli
