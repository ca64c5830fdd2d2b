// The counters of inferred-edge dispatches, how they add up and how they read in stats_delta.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/json.h"
#include "llm/core/llm_provider.h"

namespace quillmark::mcp {

struct InferredDispatchStats {
    std::uint64_t cache_hits = 0;
    std::uint64_t misses = 0;
    std::uint64_t edges_materialized = 0;
    std::uint64_t static_duplicates_skipped = 0;
    std::uint64_t unresolved_targets_dropped = 0;
    std::uint64_t briefing_blocked = 0;
    std::uint64_t candidate_callers_considered = 0;
    std::uint64_t coalesced = 0;
    std::int64_t tokens_input = 0;
    std::int64_t tokens_cached_input = 0;
    std::int64_t tokens_output = 0;
    std::int64_t tokens_total = 0;
    double cost_usd = 0.0;

    InferredDispatchStats& operator+=(const InferredDispatchStats& other);
    bool operator==(const InferredDispatchStats&) const = default;
};

// All thirteen keys, always; the cost is null when it is not finite.
base::Json inferred_stats_delta(const InferredDispatchStats& stats);

// {cost_usd, tokens_cached_input, tokens_input, tokens_output, tokens_total} of one answer.
base::Json llm_usage_json(const llm::LlmResponse& response);

// The counters of a miss whose answer could not be used: one miss and the answer's usage, with
// llm_invalid_json_total 1 when `invalid_json`.
base::Json inferred_miss_stats_delta(const llm::LlmResponse& response, bool invalid_json);

// A cost as a JSON number, or null when it is not finite (JSON has no NaN or infinity).
base::Json finite_or_null(double value);

} // namespace quillmark::mcp
