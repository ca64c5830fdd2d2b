/*
 * Turns the counters and token usage of inferred-edge dispatches into JSON objects. Counters from
 * several dispatches are summed with += into one InferredDispatchStats, which inferred_stats_delta
 * then renders whole. The two builders that take an LlmResponse bypass the struct and read the
 * usage of that single answer. Each cost passes through finite_or_null on its way out, and no
 * state is kept between calls.
 */
#include "mcp/tools/shared/inferred_stats.h"

#include <cmath>


namespace quillmark::mcp {
namespace {

using base::Json;


} // namespace

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// A new counter must be added here and in inferred_stats_delta by hand, or it is silently left
// out; the defaulted equality picks it up by itself. A NaN cost stays NaN through further
// additions, so the summed cost then renders as null.
InferredDispatchStats& InferredDispatchStats::operator+=(const InferredDispatchStats& other) {
    cache_hits += other.cache_hits;
    misses += other.misses;
    edges_materialized += other.edges_materialized;
    static_duplicates_skipped += other.static_duplicates_skipped;
    unresolved_targets_dropped += other.unresolved_targets_dropped;
    briefing_blocked += other.briefing_blocked;
    candidate_callers_considered += other.candidate_callers_considered;
    coalesced += other.coalesced;
    tokens_input += other.tokens_input;
    tokens_cached_input += other.tokens_cached_input;
    tokens_output += other.tokens_output;
    tokens_total += other.tokens_total;
    cost_usd += other.cost_usd;
    return *this;
}

Json inferred_stats_delta(const InferredDispatchStats& stats) {
    return Json{{"inferred_candidate_callers_considered", stats.candidate_callers_considered},
                {"inferred_cost_usd", finite_or_null(stats.cost_usd)},
                {"inferred_dispatch_briefing_blocked_total", stats.briefing_blocked},
                {"inferred_dispatch_cache_hits_total", stats.cache_hits},
                {"inferred_dispatch_coalesced_total", stats.coalesced},
                {"inferred_dispatch_misses_total", stats.misses},
                {"inferred_edges_materialized_total", stats.edges_materialized},
                {"inferred_edges_skipped_static_duplicates_total", stats.static_duplicates_skipped},
                {"inferred_tokens_cached_input", stats.tokens_cached_input},
                {"inferred_tokens_input", stats.tokens_input},
                {"inferred_tokens_output", stats.tokens_output},
                {"inferred_tokens_total", stats.tokens_total},
                {"inferred_unresolved_targets_dropped_total", stats.unresolved_targets_dropped}};
}

// The total is the response's own figure, not a sum of the other token counts made here.
Json llm_usage_json(const llm::LlmResponse& response) {
    return Json{{"cost_usd", finite_or_null(response.cost_usd)},
                {"tokens_cached_input", response.cached_input_tokens},
                {"tokens_input", response.input_tokens},
                {"tokens_output", response.output_tokens},
                {"tokens_total", response.total_tokens}};
}

// Uses the same key names as inferred_stats_delta for one miss, but leaves out the counters that
// did not move instead of writing them as 0.
Json inferred_miss_stats_delta(const llm::LlmResponse& response, bool invalid_json) {
    Json stats{{"inferred_cost_usd", finite_or_null(response.cost_usd)},
               {"inferred_dispatch_misses_total", 1},
               {"inferred_tokens_cached_input", response.cached_input_tokens},
               {"inferred_tokens_input", response.input_tokens},
               {"inferred_tokens_output", response.output_tokens},
               {"inferred_tokens_total", response.total_tokens}};
    // For an answer that was valid JSON the key is absent, not 0.
    if (invalid_json) stats["llm_invalid_json_total"] = 1;
    return stats;
}

} // namespace quillmark::mcp
