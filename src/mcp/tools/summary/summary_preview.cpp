/*
 * Tells what a summary request would do and cost without making one. It shares the opening lookup
 * with the summary tool, then sorts the cached row into hit, expired or miss and sets that beside
 * the LLM policy. Input tokens are estimated from the prompt a live call would send, and only when
 * the cache cannot answer.
 */
#include "mcp/tools/summary/summary_preview.h"

#include <cmath>

#include "llm/core/llm_prompts.h"
#include "mcp/tools/summary/cache_age.h"
#include "mcp/tools/shared/source_excerpt.h"
#include "mcp/tools/summary/summary_settings.h"
#include "mcp/tools/summary/summary_call.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;

// The posture serve judged at start-up; without it, what the LLM state itself says.
LlmPosture preview_posture(const McpServer& server) {
    if (server.status) return server.status->llm;
    LlmPosture posture;
    if (server.llm) {
        posture.enabled = server.llm->config.enabled;
        posture.allow_live_provider = server.llm->config.allow_live_provider;
        // Without a start-up judgement, live simply follows enabled; allow_live_provider is
        // reported but does not change it. With no LLM state either, the posture keeps its
        // defaults.
        posture.live = server.llm->config.enabled;
    }
    posture.provider = posture.live ? "configured" : "disabled";
    return posture;
}

Json cache_block(const storage::cache::SummaryCacheEntry& row, const std::string& now) {
    const auto age = age_in_days(row.created_at, now);
    // A null age means that none could be worked out from the two times, which differs from an age
    // of 0 days.
    return {{"age_days", age ? Json(*age) : Json(nullptr)},
            {"cost_usd", std::isfinite(row.cost_usd) ? Json(row.cost_usd) : Json(nullptr)},
            {"created_at", row.created_at},
            {"last_accessed_at", row.last_accessed_at},
            {"model_id", row.model_tier},
            {"stale_semantic", row.stale_semantic},
            {"tokens_input", row.tokens_input},
            {"tokens_output", row.tokens_output}};
}

// The tokens of the leaf prompt a live request would send; none when the source drifted.
Json estimated_input_tokens(const McpServer& server, const Ready& ready) {
    SourceExcerpt excerpt = read_source_excerpt(server.project_root, ready.entity);
    // Null rather than 0, so that drifted source is not taken for a free prompt. Empty source is
    // still estimated, since guidance and entity fields take up tokens too.
    if (std::holds_alternative<ContentDrift>(excerpt)) return nullptr;
    const llm::BuiltPrompt prompt = llm::build_leaf_summary_prompt(
        {ready.entity.id, ready.entity.kind, ready.entity.name, ready.guidance, std::get<std::string>(std::move(excerpt))});
    return estimate_tokens(prompt.prompt);
}

} // namespace

ToolOutcome entity_summary_preview_cost_get_tool(const ToolCall& call) {
    auto begun = begin_summary_call(call);
    if (auto* answer = std::get_if<ToolOutcome>(&begun)) return std::move(*answer);
    const McpServer& server = call.server;
    const SummaryCall& started = std::get<SummaryCall>(begun);
    const std::string& now = started.now;
    // Points into `begun`, which must therefore stay alive and unmoved until the result is built.
    const Ready* ready = &started.ready;

    const LlmPosture posture = preview_posture(server);
    const std::uint32_t max_age = cache_max_age_days(server);
    std::string status = "miss";
    Json cached = nullptr;
    if (ready->cached) {
        // An expired row is still shown under `cached`, with its past cost and tokens, though it
        // does not count as a hit.
        status = cache_row_expired(ready->cached->created_at, now, max_age) ? "expired" : "hit";
        cached = cache_block(*ready->cached, now);
    }
    const bool hit = status == "hit";
    // On a hit the source file is not read and the estimate is null. An expired row with a live
    // posture gives live_spend_would_occur true; the same row with live false gives false.
    Json result = {{"cache_status", status},
                   {"cached", std::move(cached)},
                   {"entity", {{"id", ready->entity.id}, {"kind", ready->entity.kind}}},
                   {"estimated_cost_usd", nullptr},
                   {"estimated_input_tokens", hit ? Json(nullptr) : estimated_input_tokens(server, *ready)},
                   {"estimated_output_tokens", kSummaryMaxOutputTokens},
                   {"live_spend_would_occur", posture.live && !hit},
                   {"model_id", summary_model_id(server)},
                   {"policy",
                    {{"allow_live_provider", posture.allow_live_provider},
                     {"cache_max_age_days", max_age},
                     {"enabled", posture.enabled},
                     {"live", posture.live},
                     {"provider", posture.provider}}}};
    return ok_envelope_plain(std::move(result));
}

} // namespace quillmark::mcp::tools::summary
