// The `config` command: the example quillmark.yaml, the reports on the effective LLM and
// semantic search settings with the embeddings sidecar, and the two editors of the file.
// Reports go to standard output; nothing here reads or writes anything else on the terminal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "cli/config_records.h"
#include "config/mcp_config.h"

namespace quillmark::cli::config {

// Runs one parsed `config` subcommand. The status is 0, or 1 when `config check` or
// `config llm status` found an LLM posture that is an error: that report is printed in full
// and no error chain follows.
base::Result<int> run_config_command(ConfigCommand command);

// The reports as text, for the command and its tests.

// The LLM report and its warnings, then, when the posture is not an error, an empty line and the
// semantic search report. The status as for run_config_command; an error only when the file
// exists but does not load.
base::Result<int> print_config_check(const std::filesystem::path& project,
                                     const std::optional<std::filesystem::path>& config_path, std::string& out);

// The semantic search report for the project's sidecar and the given settings.
void print_semantic_status(const std::filesystem::path& project, const quillmark::config::McpConfig& config,
                           std::string& out);

} // namespace quillmark::cli::config
