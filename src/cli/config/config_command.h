// The `config` command: the example quillmark.yaml, the reports on the effective LLM and
// semantic search settings with the embeddings sidecar, and the two editors of the file.
// Reports go to standard output; nothing here reads or writes anything else on the terminal.
#pragma once

#include "base/errors/result.h"
#include "cli/command_line/config_records.h"

namespace quillmark::cli::config {

// Runs one parsed `config` subcommand. The status is 0, or 1 when `config check` or
// `config llm status` found an LLM posture that is an error: that report is printed in full
// and no error chain follows.
base::Result<int> run_config_command(ConfigCommand command);

} // namespace quillmark::cli::config
