// The order of one caller's dispatch keeps a hit free and needing only a writer: the read, the
// briefing block, the cache, then the budget latch and the enabled switch, and only then the
// provider through the coalesced call.
#include "mcp/tools/summary/inferred_dispatch.h"

#include "base/log/log.h"
#include "mcp/tools/shared/summary_policy.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/summary/entity_summary.h"
#include "mcp/tools/summary/inferred_provider_call.h"
#include "mcp/tools/summary/inferred_reply.h"

namespace quillmark::mcp::tools::summary {
namespace {

constexpr std::string_view kLogTarget = "quillmark_mcp::tools::summary";
constexpr const char* kNoWriter = "LLM inferred-edge dispatch is disabled and no writer is available";
constexpr const char* kNoCacheRow = "LLM inferred-edge dispatch is disabled and no cache row is available";

ToolError llm_disabled(const char* message) { return ToolError::make(ToolErrorKind::LlmDisabled, message, false); }

// Waits for the leader's outcome and maps each way the wait can end to a result; a follower never
// asks the provider or reserves tokens itself. The deadline uses the steady clock, so a change of
// the wall clock neither stretches nor shortens the wait.
InferredDispatchOutcome follow(const ToolCall& call, InferredChannel& channel) {
    base::log::debug(kLogTarget, "following the in-flight inferred dispatch of this caller");
    const auto deadline = std::chrono::steady_clock::now() + call.server.inferred_follower_wait;
    InferredChannel::Received received = channel.wait(deadline, call.stop);
    switch (received.end) {
    case InferredChannel::End::Value: {
        InferredDispatchOutcome outcome = std::move(*received.value);
        // The follower owns a copy, so raising `coalesced` here leaves the leader's counters
        // alone. A leader's error passes through unchanged.
        if (auto* stats = std::get_if<InferredDispatchStats>(&outcome)) ++stats->coalesced;
        return outcome;
    }
    case InferredChannel::End::Closed:
        return ToolError::make(ToolErrorKind::InferredDispatchCancelled,
                               "inferred dispatch owner ended before broadcasting a result", true);
    case InferredChannel::End::TimedOut:
        return ToolError::make(ToolErrorKind::InferredDispatchTimeout, "timed out waiting for in-flight inferred dispatch",
                               true);
    case InferredChannel::End::Stopped: break;
    }
    // Reached only when this follower's own call was stopped; a stop of the leader shows up as
    // `Closed` instead.
    return cancelled_error();
}

// Replays a stored answer through the same parser, target filter and writer command as a fresh
// one, so its edges are checked against the entities that exist now. It needs the session's `llm`
// state for the writer, but looks at neither the enabled switch nor the provider.
InferredDispatchOutcome materialize_cached_edges(const ToolCall& call, const InferredLookup& lookup,
                                                 storage::cache::InferredEdgeCacheEntry row) {
    if (!call.server.llm) return llm_disabled(kNoWriter);
    const McpLlmState llm = *call.server.llm;
    // The row goes back to the writer with its edges, and only the access time differs from what
    // was read.
    row.last_accessed_at = call.server.clock->now_text();
    auto parsed = parse_inferred_calls_response(lookup, row.result_json, max_inferred_edges_per_caller(call.server));
    if (auto* error = std::get_if<ToolError>(&parsed)) return std::move(*error);
    auto stored = store_inferred_edges(call, llm, std::get<std::vector<storage::writer::InferredEdge>>(std::move(parsed)),
                                       std::move(row));
    // Set only once the store has succeeded; a parse or writer error goes back without counters.
    if (auto* stats = std::get_if<InferredDispatchStats>(&stored)) stats->cache_hits = 1;
    return stored;
}

// A call that read no cache row before an earlier leader stored one, and comes to the map after
// that leader has left it, would ask the provider a second time for the answer it already paid
// for: a new leader looks at the cache once more and serves a row it finds there.
InferredDispatchOutcome lead(const ToolCall& call, InferredLookup lookup, const McpLlmState& llm) {
    auto row = call.server.pool.interact([key = lookup.cache_key](storage::Connection& conn) {
        return storage::cache::get_inferred_edge_cache(conn, key);
    });
    // A failed second look ends the dispatch rather than falling through to a paid provider call.
    if (!row.ok()) return ToolError::from_error(row.error());
    // `*row` is the optional inside the result: empty means that there is still no cached answer.
    if (*row) return materialize_cached_edges(call, lookup, std::move(**row));
    return dispatch_inferred_uncoalesced(call, std::move(lookup), llm);
}

} // namespace

// One `join` settles the role. A follower returns straight away with what the channel brings; the
// leader does the work under a guard, so its followers are woken whether it finishes, is stopped
// or throws.
InferredDispatchOutcome coalesced_inferred_dispatch(const ToolCall& call, InferredLookup lookup,
                                                    storage::cache::InferredEdgeCacheKey key, McpLlmState llm) {
    const std::shared_ptr<InferredInflightMap>& map = call.server.inferred_inflight;
    InferredInflightMap::Joined joined = map->join(key);
    if (!joined.leader) return follow(call, *joined.channel);

    InferredInflightGuard guard(map, std::move(key), joined.channel, call.stop);
    InferredDispatchOutcome outcome = lead(call, std::move(lookup), llm);
    // A stopped leader answers nobody: its guard closes the channel unpublished on the way out.
    if (call.stop.stop_requested()) return outcome;
    // The entry leaves the map before the value is published, so an identical dispatch arriving
    // from then on leads anew and finds the stored row by the second cache look. A false `release`
    // means that a stop got there first and closed the channel, so there is nobody left to publish
    // to.
    if (guard.release()) joined.channel->publish(outcome);
    // After a publish this changes nothing, as the channel is already closed and keeps its value.
    joined.channel->close();
    return outcome;
}

InferredDispatchOutcome dispatch_inferred_edges(const ToolCall& call, std::string_view caller_id) {
    const McpServer& server = call.server;
    std::string model_id = inferred_model_id(server);
    if (call.stop.stop_requested()) return cancelled_error();
    auto read = load_inferred_lookup(server, std::string(caller_id), std::move(model_id));
    if (!read.ok()) return ToolError::from_error(read.error());
    // Nothing to infer counts as success, so a search over several callers goes on to the next
    // one.
    if (!read.value()) return InferredDispatchStats{};
    InferredLookup& lookup = **read;

    // Tested ahead of the cache, so a blocked caller's cached edges are not served either. The
    // result is a counter and not an error, which lets `inferred_callers` continue.
    if (auto reason = entity_briefing_block_reason(lookup.caller)) {
        base::log::warn(kLogTarget, "skipping inferred-edge dispatch for briefing-blocked caller",
                        {{"caller_id", std::string(caller_id)}, {"briefing_blocked", *reason}});
        InferredDispatchStats stats;
        stats.briefing_blocked = 1;
        return stats;
    }
    if (lookup.cached) {
        storage::cache::InferredEdgeCacheEntry row = *lookup.cached;
        return materialize_cached_edges(call, lookup, std::move(row));
    }
    // When the budget is exhausted and the provider is also disabled, the caller sees the token
    // ceiling error, since this gate comes first.
    if (server.token_budget->is_exhausted())
        return ToolError::make(ToolErrorKind::TokenCeilingExceeded, std::string(kTokenCeilingMessage), false);
    // `server.llm` must be tested first, because the other two conditions read through it.
    if (!server.llm || !server.llm->config.enabled || !server.llm->provider) return llm_disabled(kNoCacheRow);
    // Copied out beforehand: `lookup` is moved in the call below, and the order in which arguments
    // are evaluated is not fixed.
    storage::cache::InferredEdgeCacheKey key = lookup.cache_key;
    return coalesced_inferred_dispatch(call, std::move(lookup), std::move(key), *server.llm);
}

// Callers are dispatched one at a time, so each one's tokens are settled before the next one meets
// the budget gate. When a later caller fails, the edges stored for earlier ones stay in the index;
// only their counters are lost.
InferredDispatchOutcome inferred_callers(const ToolCall& call, std::string_view target_id) {
    auto found = call.server.pool.interact([target = std::string(target_id)](storage::Connection& conn) {
        return read_candidate_callers(conn, target);
    });
    if (!found.ok()) return ToolError::from_error(found.error());
    InferredDispatchStats sum;
    // Counted before the loop, so callers that turn out blocked or have nothing to infer are
    // included.
    sum.candidate_callers_considered = found->size();
    for (const std::string& caller : *found) {
        InferredDispatchOutcome dispatched = dispatch_inferred_edges(call, caller);
        if (auto* error = std::get_if<ToolError>(&dispatched)) return std::move(*error);
        sum += std::get<InferredDispatchStats>(dispatched);
    }
    return sum;
}

} // namespace quillmark::mcp::tools::summary
