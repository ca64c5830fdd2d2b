// The matcher: walks the process arguments against a command description and yields the parse
// result, a request to print help or the version, or a usage error.
//
// Syntax: options are long only ("--name value" or "--name=value"); "-h"/"--help" on every
// node, "-V"/"--version" where the node has a version; "--" ends the options. An option that
// takes a value always takes the next argument, whatever it starts with ("--content -x" is the
// text "-x"), so a value may itself look like an option. Each node with subcommands also takes
// "help [COMMAND]...", which prints the long help of the named command.
#pragma once

#include "cli/args/args_error.h"
#include "cli/args/args_matches.h"
#include "cli/args/args_spec.h"

#include <string>
#include <variant>
#include <vector>

namespace quillmark::cli::args {

inline constexpr int kUsageErrorStatus = 2;

// Text to print instead of running a command: help or version on standard output with status 0,
// or the help of a command that needed a subcommand on standard error with status 2.
struct EarlyExit {
    std::string text;
    bool to_stderr = false;
    int status = 0;
};

using ParseResult = std::variant<Matches, EarlyExit, UsageError>;

// argv[0] is the program; its file name is the name usage lines show.
ParseResult parse_args(const CommandSpec& root, const std::vector<std::string>& argv);

// The file name of argv[0] (the root's name when argv is empty or names no file).
std::string program_name(const CommandSpec& root, const std::vector<std::string>& argv);

} // namespace quillmark::cli::args
