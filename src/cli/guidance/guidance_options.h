// The eight `guidance` subcommands, which the command tree takes from here as it is built.
#pragma once

#include "cli/args/args_spec.h"

namespace quillmark::cli::guidance {

// Appends the eight subcommands to the `guidance` node; sets nothing on the node itself.
args::CommandSpec define_guidance_subcommands(args::CommandSpec guidance);

} // namespace quillmark::cli::guidance
