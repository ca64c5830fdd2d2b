// The `config` reports as text: the LLM posture with its warnings and the semantic search state
// with the embeddings sidecar. Both the command and its editors print them, so they sit below
// both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"

namespace quillmark::cli::config {

// The LLM report and its warnings, then, when the posture is not an error, an empty line and the
// semantic search report. The status is 0, or 1 for an LLM posture that is an error; an error
// only when the file exists but does not load.
base::Result<int> print_config_check(const std::filesystem::path& project,
                                     const std::optional<std::filesystem::path>& config_path, std::string& out);

// The semantic search report for the project's sidecar and the given settings.
void print_semantic_status(const std::filesystem::path& project, const quillmark::config::McpConfig& config,
                           std::string& out);

} // namespace quillmark::cli::config
