// The order of the steps is what keeps the budget honest: a hit costs nothing and needs no
// provider; a miss passes the exhausted, disabled and drift gates before it reserves, and
// nothing is cached unless its tokens were charged.
#include "mcp/tools/summary/entity_summary.h"

#include "llm/core/llm_prompts.h"
#include "mcp/pipeline/llm_provider_call.h"
#include "mcp/tools/summary/cache_age.h"
#include "mcp/tools/summary/summary_answers.h"
#include "mcp/tools/summary/summary_settings.h"
#include "mcp/tools/summary/summary_call.h"
#include "mcp/tools/summary/writer_step.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;
namespace cmd = storage::writer::cmd;

constexpr std::string_view kDisabledMessage = "LLM summaries are disabled and no fresh cache row is available";

// A writer reply as the call goes on with it: nothing on success, else the envelope to answer.
template <class T>
std::optional<Json> writer_failure(const std::optional<storage::Result<T>>& reply) {
    // An empty reply means the call was stopped before the writer answered. It must be tested
    // first, since the next line looks inside the reply.
    if (!reply) return cancelled_envelope();
    if (!reply->ok()) return storage_failure_envelope(reply->error());
    return std::nullopt;
}

Json serve_hit(const ToolCall& call, const Ready& ready, const storage::cache::SummaryCacheEntry& row,
               const std::string& now) {
    // The writer belongs to the LLM state, so without that state the hit is served and its access
    // time stays as it was. With it, a touch that fails or is stopped replaces the answer.
    if (call.server.llm) {
        auto touched = send_writer_command(call.server.llm->writer, cmd::TouchSummaryCache{ready.cache_key, now}, call.stop);
        if (auto failure = writer_failure(touched)) return std::move(*failure);
    }
    // Drift in the counts is reported with the answer but does not cause a new summary to be
    // generated.
    const bool stale = summary_stale_semantic(row, ready.caller_count, ready.fan_out);
    return summary_result(ready.entity_json, row, true, stale, std::nullopt, Json{{"summary_cache_hits_total", 1}});
}

llm::LlmRequest leaf_request(const Ready& ready, std::string excerpt, std::string model_id) {
    const llm::BuiltPrompt prompt = llm::build_leaf_summary_prompt(
        {ready.entity.id, ready.entity.kind, ready.entity.name, ready.guidance, std::move(excerpt)});
    return llm::LlmRequest{llm::LlmPurpose::Summary, std::move(model_id), prompt.prompt_id, prompt.prompt,
                           kSummaryMaxOutputTokens};
}

Json serve_miss(const ToolCall& call, const Ready& ready, const std::string& model_id, const std::string& now) {
    const McpServer& server = call.server;
    TokenBudget& budget = *server.token_budget;
    // Tested before the disabled gate, so a session that has used up its budget gets the ceiling
    // message even when summaries are also switched off.
    if (budget.is_exhausted()) return token_ceiling_envelope(kTokenCeilingMessage);
    if (!server.llm || !server.llm->config.enabled || !server.llm->provider)
        return tool_error_envelope(ToolErrorKind::LlmDisabled, kDisabledMessage, false);
    const McpLlmState& state = *server.llm;

    SourceExcerpt excerpt = read_source_excerpt(server.project_root, ready.entity);
    if (const auto* drift = std::get_if<ContentDrift>(&excerpt)) return content_drift_tool_error(*drift);
    // Kept for the whole call, because structural_summary needs the same text again if the model's
    // output does not parse. The request gets its own copy.
    const std::string& source = std::get<std::string>(excerpt);
    const llm::LlmRequest request = leaf_request(ready, source, model_id);

    const std::uint64_t ceiling = state.config.session_token_ceiling;
    // The estimate is reserved before the provider is called, so a request that does not fit under
    // the ceiling is refused without being sent.
    auto reservation = budget.reserve(state.provider->estimate_tokens(request), ceiling);
    if (!reservation) return token_ceiling_envelope(kTokenCeilingMessage);
    auto answer = await_llm_provider_call(call, *state.provider, request);
    if (auto* error = std::get_if<ToolError>(&answer)) return error->into_envelope();
    const llm::LlmResponse& response = std::get<llm::LlmResponse>(answer);
    // Settling uses the total the provider reports, which may differ from the estimate. If it is
    // refused, the finished response is neither returned nor cached.
    if (!budget.settle(std::move(*reservation), response.total_tokens, ceiling))
        return token_ceiling_envelope(kTokenCeilingMessage);

    // This tests that the output parses as JSON, not which fields it holds. Output that does not
    // parse has still been charged, so a structural summary built from the source is stored and
    // returned in its place.
    const bool is_json = base::parse_json(response.output_json).ok();
    Json stats = summary_miss_stats_delta(response, !is_json);
    if (!is_json) stats["summary_structural_fallback_total"] = 1;

    storage::cache::SummaryCacheEntry entry;
    // The key fields are taken over unchanged from ready.cache_key, the same key serve_hit
    // touches.
    entry.entity_id = ready.cache_key.entity_id;
    entry.content_hash = ready.cache_key.content_hash;
    entry.prompt_template_id = ready.cache_key.prompt_template_id;
    entry.model_tier = ready.cache_key.model_tier;
    entry.guidance_fingerprint = ready.cache_key.guidance_fingerprint;
    entry.summary_json = is_json ? response.output_json : structural_summary(ready.entity, source);
    entry.cost_usd = response.cost_usd;
    entry.tokens_input = response.input_tokens;
    entry.tokens_output = response.output_tokens;
    // Both stamps use the time fixed at the start of the call, not the moment the provider
    // answered. created_at is what the expiry test reads later.
    entry.created_at = now;
    entry.last_accessed_at = now;
    // These counts are the baseline for later drift checks. They are current now, so the new row
    // starts as not stale.
    entry.caller_count = ready.caller_count;
    entry.fan_out = ready.fan_out;
    entry.stale_semantic = false;
    auto stored = send_writer_command(state.writer, cmd::UpsertSummaryCache{entry}, call.stop);
    // A write that fails or is stopped answers with its envelope instead of the summary, although
    // the tokens have been settled by then.
    if (auto failure = writer_failure(stored)) return std::move(*failure);
    return summary_result(ready.entity_json, entry, false, false, response.cached_input_tokens, std::move(stats));
}

} // namespace

ToolOutcome entity_summary_get_tool(const ToolCall& call) {
    auto begun = begin_summary_call(call);
    // begin_summary_call may already hold the final answer, in which case neither the cache nor
    // the provider path runs.
    if (auto* answer = std::get_if<ToolOutcome>(&begun)) return std::move(*answer);
    const SummaryCall& started = std::get<SummaryCall>(begun);
    const Ready& ready = started.ready;
    // An expired row counts as a miss and goes through all the gates of serve_miss, so with
    // summaries disabled it is not served as a substitute.
    if (ready.cached && !cache_row_expired(ready.cached->created_at, started.now, cache_max_age_days(call.server)))
        return serve_hit(call, ready, *ready.cached, started.now);
    return serve_miss(call, ready, started.model_id, started.now);
}

} // namespace quillmark::mcp::tools::summary
