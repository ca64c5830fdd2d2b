// The complete command tree of quillmark, built fresh on every call.
#pragma once

#include "cli/args/args_spec.h"

namespace quillmark::cli {

inline constexpr const char* kVersion = "1.2.0";

// The root node `quillmark` with every command, subcommand and argument below it.
args::CommandSpec cli_command();

// Appends the nine command nodes to the root in dispatch order.
args::CommandSpec add_cli_subcommands(args::CommandSpec root);

// The `--format <FORMAT>` argument of `doctor`, shared by the tree and the extraction.
args::ArgSpec doctor_format_option();

} // namespace quillmark::cli
