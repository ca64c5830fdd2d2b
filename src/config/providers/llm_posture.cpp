// LLM posture, effective model label and configuration warnings.
#include "config/providers/llm_posture.h"

#include <fmt/format.h>

#include "config/mcp_config/env_value.h"
#include "config/mcp_config/mcp_config_error.h"

namespace quillmark::config {
namespace {

using Kind = LlmLiveState::Kind;

// The configured flag is tested first, so the environment is read only when it is false. The
// variable can open the gate but not close it: with allow_live_provider true, QUILLMARK_LLM_LIVE=0
// changes nothing.
bool live_gate_open(const LlmConfig& llm) {
    if (llm.allow_live_provider) return true;
    std::optional<std::string> override_value = env_text("QUILLMARK_LLM_LIVE");
    return override_value && *override_value == "1";
}

} // namespace

bool LlmLiveState::is_live() const {
    return kind == Kind::LiveOpenRouter || kind == Kind::LiveCodexCli || kind == Kind::LiveClaudeCli;
}

// A disabled section wins over everything else, and the API key is looked at last, so a missing
// key is an error only when it is the one thing standing between the user and a live OpenRouter
// call. With enabled false the result is NotLive whatever the provider, gate or key.
base::Result<LlmLiveState> llm_live_status(const LlmConfig& llm) {
    if (!llm.enabled) return LlmLiveState{};
    // Recording is answered ahead of the gate, so it needs neither allow_live_provider nor
    // QUILLMARK_LLM_LIVE.
    if (llm.provider == LlmProviderKind::Recording) return LlmLiveState{Kind::Recording, {}};
    if (!live_gate_open(llm)) return LlmLiveState{};
    switch (llm.provider) {
    case LlmProviderKind::CodexCli: return LlmLiveState{Kind::LiveCodexCli, {}};
    case LlmProviderKind::ClaudeCli: return LlmLiveState{Kind::LiveClaudeCli, {}};
    // Of the named kinds only OpenRouter gets past the switch, since Recording returned above; the
    // command-line providers never face the key check below.
    default: break;
    }
    const std::string& key_env = llm.openrouter.api_key_env;
    if (!env_has_non_blank_value(key_env)) return mcp_config_error(McpConfigError::MissingOpenRouterApiKey{key_env});
    return LlmLiveState{Kind::LiveOpenRouter, key_env};
}

std::string effective_model_label(const LlmConfig& llm) {
    switch (llm.provider) {
    case LlmProviderKind::OpenRouter: return llm.model_id;
    case LlmProviderKind::CodexCli: return llm.codex_cli.model.value_or("(local codex CLI default)");
    case LlmProviderKind::ClaudeCli: return llm.claude_cli.model.value_or("(local claude CLI default)");
    case LlmProviderKind::Recording: return "(recording fixture)";
    }
    // Reached only if provider holds a value outside the cases above; with no default label, a
    // compiler can point out a newly added kind that lacks a case.
    return llm.model_id;
}

std::string effective_model_label(const McpConfig& config) { return effective_model_label(config.llm); }

std::vector<std::string> llm_config_warnings(const LlmConfig& llm) {
    std::string_view provider = canonical_name(llm.provider);
    if (!llm.enabled && llm.allow_live_provider)
        return {fmt::format("llm_policy.provider={} with allow_live_provider=true but enabled=false \u2192 live summaries "
                            "are off and entity_summary_get is cache-only. Set llm_policy.enabled: true to enable.",
                            provider)};
    if (llm.enabled && !llm.allow_live_provider)
        return {fmt::format("llm_policy.enabled=true with provider={} but allow_live_provider=false \u2192 live "
                            "summaries are off (unless QUILLMARK_LLM_LIVE=1 is set); entity_summary_get is cache-only. "
                            "Set llm_policy.allow_live_provider: true to enable live calls.",
                            provider)};
    // Both mixed settings have returned by now, so enabled false here means allow_live_provider is
    // false too: a consistent off state that gets no warning. Past this line both flags are true
    // and only an unpinned CLI model is left to mention.
    if (!llm.enabled) return {};
    if (llm.provider == LlmProviderKind::CodexCli && !llm.codex_cli.model)
        return {"llm_policy.codex_cli.model is unset \u2192 summaries inherit the local `codex` CLI default model. Pin "
                "llm_policy.codex_cli.model to control per-summary cost."};
    if (llm.provider == LlmProviderKind::ClaudeCli && !llm.claude_cli.model)
        return {"llm_policy.claude_cli.model is unset \u2192 summaries inherit the local `claude` CLI default model, "
                "which may be an expensive tier. Pin llm_policy.claude_cli.model to control per-summary cost."};
    return {};
}

std::vector<std::string> llm_config_warnings(const McpConfig& config) { return llm_config_warnings(config.llm); }

} // namespace quillmark::config
