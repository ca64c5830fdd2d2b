// Readers of the quillmark.yaml sections, shared by the typed read of the whole document.
#pragma once

#include <string>

#include "base/result.h"
#include "config/llm_config.h"
#include "config/semantic_search_config.h"
#include "config/yaml_tree.h"

namespace quillmark::config {

// Reads the `llm` (or `llm_policy`) section at `path` into `out`, which holds the defaults.
base::Result<void> read_llm_section(const yaml::Node& node, const std::string& path, LlmConfig& out);

// Reads the `semantic_search` section at `path` into `out`, which holds the defaults.
base::Result<void> read_semantic_search_section(const yaml::Node& node, const std::string& path,
                                                SemanticSearchConfig& out);

} // namespace quillmark::config
