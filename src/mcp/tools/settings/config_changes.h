// The change sets of llm_config_set and semantic_config_set, read from a call's arguments in
// their fixed order, and the members a session without write tools may not change.
#pragma once

#include <optional>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "config/mcp_config/mcp_config_update.h"

namespace quillmark::mcp::tools::settings {

using LlmConfigChanges = config::LlmConfigUpdate;
using SemanticConfigChanges = config::SemanticSearchConfigUpdate;

// provider, enabled, allow_live_provider, enable_write_tools, model_id, codex_model,
// claude_model, openrouter_api_key_env, openrouter_endpoint_url; the first bad one fails with
// its reader's text, an unknown provider with the configuration's own message.
base::Result<LlmConfigChanges> apply_llm_config_set(const base::Json& arguments);

// provider, enabled, allow_live_provider, model_id, dimensions, endpoint_url, api_key_env,
// timeout_seconds, session_token_ceiling, read the same way.
base::Result<SemanticConfigChanges> apply_semantic_config_set(const base::Json& arguments);

// The first member, in reading order, that only the user may change while write tools are off:
// the OpenRouter key variable and endpoint (which decide where a key's value is sent), and
// switching write tools on (an agent must not lift its own gate).
std::optional<std::string_view> write_gated_change(const LlmConfigChanges& changes);
// The embeddings endpoint and its key variable.
std::optional<std::string_view> write_gated_change(const SemanticConfigChanges& changes);

// "{} is disabled by MCP tool policy while write tools are off; use `quillmark config`".
std::string write_gated_refusal(std::string_view name);

} // namespace quillmark::mcp::tools::settings
