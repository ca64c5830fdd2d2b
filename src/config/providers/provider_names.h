// Provider names typed by users (command-line options, MCP tool arguments) turned into provider
// kinds, compared exactly; the first accepted text of each kind is its canonical name.
#pragma once

#include <string_view>

#include "base/errors/result.h"
#include "config/providers/llm_config.h"
#include "config/providers/semantic_search_config.h"

namespace quillmark::config {

// "openrouter", "open_router", "openrouter_api", "codex_cli", "codex", "codex_sidecar",
// "claude_cli", "claude_code", "claude_sidecar", "recording"; anything else is
// InvalidLlmProvider carrying the text as given.
base::Result<LlmProviderKind> parse_llm_provider(std::string_view name);

// "api", "openai", "openai_api", "local_openai", "local", "openai_local"; anything else is
// InvalidSemanticProvider carrying the text as given.
base::Result<SemanticProviderKind> parse_semantic_provider(std::string_view name);

} // namespace quillmark::config
