// The session's LLM and tracker blocks.
#include "mcp/tools/status/status_blocks.h"

namespace quillmark::mcp {

base::Json tracker_endpoint_block(const McpServer& server) {
    if (!server.status) return nullptr;
    const federation::BrindletEndpoint& endpoint = server.status->brindlet;
    return base::Json{{"configured_url", endpoint.configured_url},
                      {"enabled", endpoint.enabled},
                      {"resolution_source", endpoint.resolution_source},
                      {"resolved_url", base::optional_json(endpoint.resolved_url)}};
}

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::status {

namespace {

constexpr const char* kNotLiveAdvice =
    "Live summaries are off; entity_summary_get is cache-only. Set llm_policy.enabled: true + allow_live_provider: "
    "true and supply the provider credential (e.g. OPENROUTER_API_KEY), then restart serve. Run `quillmark config "
    "check` to verify.";

} // namespace

base::Json llm_policy_block(const McpServer& server) {
    if (!server.status) return nullptr;
    const LlmPosture& llm = server.status->llm;
    return base::Json{{"allow_live_provider", llm.allow_live_provider},
                      {"cache_max_age_days", llm.cache_max_age_days},
                      {"enabled", llm.enabled},
                      {"live", llm.live},
                      {"next_action", llm.live ? base::Json(nullptr) : base::Json(kNotLiveAdvice)},
                      {"provider", llm.provider}};
}

} // namespace quillmark::mcp::tools::status
