// The effective LLM posture of a loaded `llm` section, for reports: whether an entity summary
// request would really reach a provider (and which kind), the model the active provider would
// use, and the warning that explains a posture the user may not expect. Nothing here changes
// anything or contacts a provider; only the posture reads the environment.
#pragma once

#include <string>
#include <vector>

#include "base/errors/result.h"
#include "config/mcp_config/mcp_config.h"
#include "config/providers/llm_config.h"

namespace quillmark::config {

struct LlmLiveState {
    enum class Kind { NotLive, Recording, LiveOpenRouter, LiveCodexCli, LiveClaudeCli };
    Kind kind = Kind::NotLive;
    std::string api_key_env; // LiveOpenRouter: the name of the API key variable

    // LiveOpenRouter, LiveCodexCli and LiveClaudeCli count as live.
    bool is_live() const;
    bool operator==(const LlmLiveState&) const = default;
};

// The live gate is open when `allow_live_provider` is true or QUILLMARK_LLM_LIVE is exactly
// "1". An open gate with the openrouter provider needs a non-blank API key in the variable
// named by `openrouter.api_key_env`, or fails with MissingOpenRouterApiKey naming it.
base::Result<LlmLiveState> llm_live_status(const LlmConfig& llm);

// `model_id` for openrouter; the pinned model or "(local codex CLI default)" / "(local claude
// CLI default)" for the command-line providers; "(recording fixture)" for recording.
std::string effective_model_label(const LlmConfig& llm);
std::string effective_model_label(const McpConfig& config);

// At most one warning, describing the file alone (QUILLMARK_LLM_LIVE is not looked at).
std::vector<std::string> llm_config_warnings(const LlmConfig& llm);
std::vector<std::string> llm_config_warnings(const McpConfig& config);

} // namespace quillmark::config
