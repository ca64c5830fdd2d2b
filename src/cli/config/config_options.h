// The `status` and `set` subcommands of `config llm` and `config semantic`, which the command
// tree takes from here as it is built.
#pragma once

#include "cli/args/args_spec.h"

namespace quillmark::cli::config {

// Append `status` then `set` to the `config llm` / `config semantic` node; set nothing on it.
args::CommandSpec define_llm_subcommands(args::CommandSpec llm);
args::CommandSpec define_semantic_subcommands(args::CommandSpec semantic);

} // namespace quillmark::cli::config
