// The inferred tier without LLM state.
#include "mcp/tools/graph/inferred_tier.h"

#include <set>
#include <string>

#include "mcp/tools/shared/entity_json.h"
#include "storage/queries/entity_lookups.h"
#include "storage/queries/unresolved_calls.h"

namespace quillmark::mcp {
namespace {

using base::Json;

constexpr const char* kNoLlmState = "LLM inferred-edge dispatch is disabled and no writer is available";
constexpr std::size_t kCandidateSites = 500;

// The callers to dispatch for, and how many were passed over as briefing-blocked.
struct Candidates {
    std::vector<std::string> callers;
    std::uint64_t considered = 0;
    std::uint64_t blocked = 0;
};

storage::Result<Candidates> candidate_callers(storage::Connection& conn, std::string_view entity_id) {
    Candidates out;
    auto target = QM_TRY(storage::query::entity_by_id(conn, entity_id));
    if (!target) return out;
    std::set<std::string> seen;
    for (const auto& site : QM_TRY(storage::query::unresolved_sites_matching_callee(conn, *target, kCandidateSites)))
        seen.insert(site.caller_entity_id);
    const std::vector<std::string> ids(seen.begin(), seen.end());
    const auto records = QM_TRY(storage::query::entities_by_ids(conn, ids));
    for (const auto& id : ids) {
        auto found = records.find(id);
        if (found == records.end()) continue;
        ++out.considered;
        if (entity_briefing_block_reason(found->second)) {
            ++out.blocked;
            continue;
        }
        out.callers.push_back(id);
    }
    return out;
}

} // namespace

Json zero_inferred_stats_delta() {
    return Json{{"inferred_candidate_callers_considered", 0},
                {"inferred_cost_usd", 0.0},
                {"inferred_dispatch_briefing_blocked_total", 0},
                {"inferred_dispatch_cache_hits_total", 0},
                {"inferred_dispatch_coalesced_total", 0},
                {"inferred_dispatch_misses_total", 0},
                {"inferred_edges_materialized_total", 0},
                {"inferred_edges_skipped_static_duplicates_total", 0},
                {"inferred_tokens_cached_input", 0},
                {"inferred_tokens_input", 0},
                {"inferred_tokens_output", 0},
                {"inferred_tokens_total", 0},
                {"inferred_unresolved_targets_dropped_total", 0}};
}

std::variant<Json, ToolError> inferred_callers(const ToolCall& call, std::string_view entity_id) {
    const std::string id(entity_id);
    auto found = call.server.pool.interact([&id](storage::Connection& conn) { return candidate_callers(conn, id); });
    if (!found.ok()) return ToolError::from_error(found.error());
    for (const auto& caller : found->callers) {
        auto dispatched = dispatch_inferred_edges(call, caller);
        if (auto* error = std::get_if<ToolError>(&dispatched)) return std::move(*error);
    }
    Json stats = zero_inferred_stats_delta();
    stats["inferred_candidate_callers_considered"] = found->considered;
    stats["inferred_dispatch_briefing_blocked_total"] = found->blocked;
    return stats;
}

std::variant<Json, ToolError> dispatch_inferred_edges(const ToolCall&, std::string_view) {
    return ToolError::make(ToolErrorKind::LlmDisabled, kNoLlmState, false);
}

} // namespace quillmark::mcp
