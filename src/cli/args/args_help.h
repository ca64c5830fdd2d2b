// Help screens and usage lines derived from the command description.
#pragma once

#include "cli/args/args_spec.h"

#include <string>
#include <string_view>

namespace quillmark::cli::args {

enum class HelpForm {
    Short, // "-h": about, one line per argument
    Long,  // "--help": long about, each argument's help on its own indented lines
};

// `usage_path` is the program name followed by the subcommand names ("quillmark db backup").
// A node without a long about prints the same text in both forms.
std::string render_help(const CommandSpec& node, std::string_view usage_path, HelpForm form);

// "quillmark db backup [OPTIONS] <OUTPUT>", without the "Usage: " label.
std::string usage_line(const CommandSpec& node, std::string_view usage_path);

// The built-in "help" subcommand that every node with subcommands has.
CommandSpec help_subcommand_spec();

} // namespace quillmark::cli::args
