// `config llm set` and `config semantic set`: flags turned into one change set, the edit, and
// the report of what the file now says.
#pragma once

#include <string>

#include "base/errors/result.h"
#include "cli/command_line/config_records.h"

namespace quillmark::cli::config {

base::Result<void> run_llm_set(const LlmSetArgs& args, std::string& out);
base::Result<void> run_semantic_set(const SemanticSetArgs& args, std::string& out);

} // namespace quillmark::cli::config
