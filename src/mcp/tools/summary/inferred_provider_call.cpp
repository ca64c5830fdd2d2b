// Nothing is cached unless its tokens were charged, and an answer that cannot be read is never
// cached, so the next dispatch for the key asks again.
#include "mcp/tools/summary/inferred_provider_call.h"

#include "llm/core/llm_prompts.h"
#include "mcp/pipeline/llm_provider_call.h"
#include "mcp/tools/shared/summary_policy.h"
#include "mcp/tools/shared/source_excerpt.h"
#include "mcp/tools/summary/summary_answers.h"
#include "mcp/tools/summary/entity_summary.h"
#include "mcp/tools/summary/inferred_reply.h"
#include "mcp/tools/summary/writer_step.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;

ToolError token_ceiling_error() {
    return ToolError::make(ToolErrorKind::TokenCeilingExceeded, std::string(kTokenCeilingMessage), false);
}

// The model id comes from the cache key, so the answer is stored under the same model that was
// asked.
llm::LlmRequest inferred_request(const InferredLookup& lookup, std::string excerpt, std::uint64_t cap) {
    const llm::BuiltPrompt prompt = llm::build_inferred_calls_prompt({lookup.caller.id, std::move(excerpt),
                                                                      unresolved_sites_json(lookup.unresolved_sites),
                                                                      candidate_entities_json(lookup.candidates), cap});
    return llm::LlmRequest{llm::LlmPurpose::InferredEdges, lookup.cache_key.model_id, prompt.prompt_id, prompt.prompt,
                           kInferredMaxOutputTokens};
}

// Keeps the provider's whole answer rather than the parsed edges, so a later hit can parse it
// again under the edge limit in force then. Both times start out as `now`.
storage::cache::InferredEdgeCacheEntry cache_row(const storage::cache::InferredEdgeCacheKey& key,
                                                 const llm::LlmResponse& response, const std::string& now) {
    return {key.caller_entity_id, key.caller_content_hash, key.model_id,  key.prompt_version,
            response.output_json, response.cost_usd,          response.total_tokens, now, now};
}

} // namespace

// Filters first, then sends edges and cache row to the writer together. With no rows left the
// command still goes out carrying the cache row, so an answer without edges is stored as well.
InferredDispatchOutcome store_inferred_edges(const ToolCall& call, const McpLlmState& llm,
                                             std::vector<storage::writer::InferredEdge> rows,
                                             storage::cache::InferredEdgeCacheEntry entry) {
    auto kept = existing_target_ids(call.server, std::move(rows));
    if (auto* error = std::get_if<ToolError>(&kept)) return std::move(*error);
    KeptTargets& targets = std::get<KeptTargets>(kept);
    storage::writer::cmd::InsertInferredEdges command;
    command.cache = std::move(entry);
    command.edges = std::move(targets.rows);
    auto reply = send_writer_command(llm.writer, std::move(command), call.stop, call.server.writer_reply_deadline);
    // An empty reply means the call was stopped while waiting; a writer failure arrives as an
    // error inside the reply.
    if (!reply) return cancelled_error();
    if (!reply->ok()) return ToolError::from_error(reply->error());
    InferredDispatchStats stats;
    // Of 5 rows with 1 unknown target, 4 reach the writer; if it reports 3 inserted and 1 skipped,
    // the counters read 3 materialized, 1 skipped and 1 dropped.
    stats.edges_materialized = reply->value().inserted;
    stats.static_duplicates_skipped = reply->value().skipped;
    stats.unresolved_targets_dropped = targets.dropped;
    return stats;
}

// Runs the paid path in a fixed order: excerpt, reservation, provider call, settlement, parse,
// store. Each step returns its own error, and the later ones then do not run.
InferredDispatchOutcome dispatch_inferred_uncoalesced(const ToolCall& call, InferredLookup lookup, const McpLlmState& llm) {
    const McpServer& server = call.server;
    // Read before any tokens are reserved, so a source that has drifted from the index ends the
    // dispatch without asking the provider.
    SourceExcerpt excerpt = read_source_excerpt(server.project_root, lookup.caller);
    if (const auto* drift = std::get_if<ContentDrift>(&excerpt)) return content_drift_llm_error(*drift);
    const llm::LlmRequest request =
        inferred_request(lookup, std::get<std::string>(std::move(excerpt)), max_inferred_edges_per_caller(server));

    const std::uint64_t ceiling = llm.config.session_token_ceiling;
    TokenBudget& budget = *server.token_budget;
    // The provider's estimate is reserved ahead of the call, and the response's real total
    // replaces it at settlement: an estimate of 3000 with a response of 2400 settles 2400.
    auto reservation = budget.reserve(llm.provider->estimate_tokens(request), ceiling);
    if (!reservation) return token_ceiling_error();
    auto answer = await_llm_provider_call(call, *llm.provider, request);
    if (auto* error = std::get_if<ToolError>(&answer)) return std::move(*error);
    const llm::LlmResponse& response = std::get<llm::LlmResponse>(answer);
    // When settlement is refused the answer is discarded unread, although the provider has already
    // replied.
    if (!budget.settle(std::move(*reservation), response.total_tokens, ceiling)) return token_ceiling_error();

    // Parsing follows settlement, so an unreadable answer is still charged to the session.
    auto parsed = parse_inferred_calls_response(lookup, response.output_json, max_inferred_edges_per_caller(server));
    if (auto* error = std::get_if<ToolError>(&parsed)) {
        // Only an answer that is not valid JSON gets the extra context: the usage counters and a
        // diagnostic, so the spent tokens are reported even though the dispatch fails. Other parse
        // errors go back as they are.
        if (error->kind != ToolErrorKind::LlmInvalidJson) return std::move(*error);
        // Built before `*error` is moved from below, because it reads the error's message.
        Json diagnostic{{"code", "QKRN-LLM-INVALID-JSON"}, {"message", error->message}, {"usage", llm_usage_json(response)}};
        return std::move(*error).with_context(inferred_miss_stats_delta(response, true), Json::array({std::move(diagnostic)}));
    }
    // The row is written under the key the lookup was read with, even if the caller's source has
    // changed during the provider call.
    auto stored = store_inferred_edges(call, llm, std::get<std::vector<storage::writer::InferredEdge>>(std::move(parsed)),
                                       cache_row(lookup.cache_key, response, server.clock->now_text()));
    auto* stats = std::get_if<InferredDispatchStats>(&stored);
    // The provider's counters are added only to a stored result; a store error is returned
    // untouched.
    if (!stats) return stored;
    stats->misses = 1;
    stats->tokens_input = response.input_tokens;
    stats->tokens_cached_input = response.cached_input_tokens;
    stats->tokens_output = response.output_tokens;
    stats->tokens_total = response.total_tokens;
    stats->cost_usd = response.cost_usd;
    return stored;
}

} // namespace quillmark::mcp::tools::summary
