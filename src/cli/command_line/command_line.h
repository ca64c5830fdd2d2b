// Parsing the process arguments into the `Cli` record: what `main` calls first.
#pragma once

#include "cli/args/args_parse.h"
#include "cli/command_line/cli_records.h"

#include <string>
#include <variant>
#include <vector>

namespace quillmark::cli {

// Either the record of the command to run, or text to print and the status to end with:
// help and version on standard output with 0; usage errors, and the help of a command that
// needs a subcommand and got nothing, on standard error with 2.
using ParseOutcome = std::variant<Cli, args::EarlyExit>;

// argv[0] is the program (its file name appears in usage lines); nothing on disk or in the
// environment is read.
ParseOutcome parse_command_line(const std::vector<std::string>& argv);
ParseOutcome parse_command_line(int argc, const char* const* argv);

} // namespace quillmark::cli
