// Builders of the top-level command nodes, one per command, in dispatch order.
#pragma once

#include "cli/args/args_spec.h"

namespace quillmark::cli {

args::CommandSpec install_command();
args::CommandSpec analyze_command();
args::CommandSpec serve_command();
args::CommandSpec hook_command();
args::CommandSpec db_command();
args::CommandSpec guidance_command();
args::CommandSpec config_command();
args::CommandSpec doctor_command();
args::CommandSpec sarif_command();

} // namespace quillmark::cli
