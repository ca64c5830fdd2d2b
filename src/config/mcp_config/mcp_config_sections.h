// Readers of the quillmark.yaml sections, shared by the typed read of the whole document.
#pragma once

#include <span>
#include <string>

#include "base/errors/result.h"
#include "config/providers/llm_config.h"
#include "config/providers/semantic_search_config.h"
#include "config/yaml/yaml_decode.h"
#include "config/yaml/yaml_tree.h"

namespace quillmark::config {

// Every accepted spelling of the provider kinds, in the order refusals list them.
std::span<const yaml::Spelling<LlmProviderKind>> llm_provider_spellings();
std::span<const yaml::Spelling<SemanticProviderKind>> semantic_provider_spellings();

// Reads the `llm` (or `llm_policy`) section at `path` into `out`, which holds the defaults.
base::Result<void> read_llm_section(const yaml::Node& node, const std::string& path, LlmConfig& out);

// Reads the `semantic_search` section at `path` into `out`, which holds the defaults.
base::Result<void> read_semantic_search_section(const yaml::Node& node, const std::string& path,
                                                SemanticSearchConfig& out);

} // namespace quillmark::config
