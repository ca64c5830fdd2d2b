/*
 * Formats the LLM settings held in the server's status record as JSON, adding a hint on how to
 * switch live summaries on.
 */
#include "mcp/tools/status/llm_policy_block.h"

namespace quillmark::mcp::tools::status {

using base::Json;

Json llm_policy_block(const McpServer& server) {
    if (!server.status) return Json(nullptr);
    const LlmPosture& llm = server.status->llm;
    // Depends on `live` alone: with `enabled` and `allow_live_provider` both true the hint still
    // appears while `live` is false, hence its mention of the credential.
    Json next_action = llm.live ? Json(nullptr)
                                : Json("Live summaries are off; entity_summary_get is cache-only. Set llm_policy.enabled: "
                                       "true + allow_live_provider: true and supply the provider credential (e.g. "
                                       "OPENROUTER_API_KEY), then restart serve. Run `quillmark config check` to verify.");
    return Json{{"allow_live_provider", llm.allow_live_provider},
                {"cache_max_age_days", llm.cache_max_age_days},
                {"enabled", llm.enabled},
                {"live", llm.live},
                {"next_action", std::move(next_action)},
                {"provider", llm.provider}};
}

} // namespace quillmark::mcp::tools::status
