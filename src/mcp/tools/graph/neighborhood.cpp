// The neighbourhood buckets and the tools/call handler.
#include "mcp/tools/graph/neighborhood.h"

#include "mcp/pipeline/entity_locator.h"
#include "mcp/tools/graph/graph_arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/shared/neighbour_rows.h"
#include "mcp/tools/shared/unresolved_hints.h"
#include "mcp/tools/shared/unseen_callers.h"
#include "mcp/tools/summary/inferred_dispatch.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/unresolved_calls.h"

namespace quillmark::mcp::tools::graph {
using base::Json;

// A failed read leaves through QM_TRY, so no partly filled answer escapes. The entity is loaded
// first because the checks below and most buckets need its record, and a blocked entity returns
// before any neighbour is read.
storage::Result<Json> neighborhood(storage::Connection& conn, const NeighborhoodRequest& request,
                                   const std::filesystem::path& project_root) {
    auto entity = QM_TRY(storage::query::entity_by_id(conn, request.id));
    if (!entity) return entity_not_found_envelope(request.id);
    if (auto reason = entity_briefing_block_reason(*entity)) return briefing_blocked_result(*reason);

    // Every bucket is counted whole and only its first `limit` rows are rendered.
    const RowWindow window{0, request.limit};
    Json result = Json::object();
    Json truncated = Json::object();
    // Asks more_after while the page is still whole, then moves its rows out; the same name keys
    // the rows and their truncation flag. With limit 50 the window covers rows 0 to 49, so a 51st
    // row sets the flag.
    auto bucket = [&](const char* name, RowPage page) {
        truncated[name] = page.more_after(window);
        result[name] = std::move(page.rows);
    };
    const auto tier = request.confidence;
    // Kept in a variable, unlike the other edge lists, because ambiguous_left_out is needed again
    // for the dispatch hint and the scope labels.
    const auto callers = QM_TRY(storage::query::callers_at_tier(conn, entity->id, tier));
    bucket("callers", QM_TRY(caller_rows_json(conn, callers.edges, window)));
    bucket("callees", QM_TRY(callee_rows_json(conn, QM_TRY(storage::query::callees_of(conn, entity->id, tier)), window)));
    result["container"] = nullptr;
    if (entity->parent_id)
        if (auto parent = QM_TRY(storage::query::entity_by_id(conn, *entity->parent_id)))
            result["container"] = entity_json(conn, *parent);
    bucket("contained",
           QM_TRY(contained_rows_json(conn, QM_TRY(storage::query::contained_children(conn, entity->id)), window)));
    // Only the incoming call's second value is reported, as references_rolled_up; the outgoing
    // call below drops its own.
    auto [references_in, rolled_up] = QM_TRY(reference_rows_json(conn, *entity, false, window));
    bucket("references_in", std::move(references_in));
    result["references_rolled_up"] = rolled_up;
    bucket("references_out", QM_TRY(reference_rows_json(conn, *entity, true, window)).first);
    bucket("imports_in", QM_TRY(import_edge_rows(conn, entity->id, false, window)));
    bucket("imports_out", QM_TRY(import_edge_rows(conn, entity->id, true, window)));
    bucket("relations_in", QM_TRY(relation_rows_json(conn, entity->id, false, tier, window)));
    bucket("relations_out", QM_TRY(relation_rows_json(conn, entity->id, true, tier, window)));

    const bool narrowed = storage::query::callee_name_table_usable(conn);
    UnresolvedCallers unresolved = QM_TRY(
        unresolved_callers(conn, *entity, project_root, narrowed, tier != storage::EdgeConfidence::Inferred));
    result["unresolved_name_matches"] = unresolved.hint.count;
    // Moves this member alone; hint.count is still read below for the scope labels.
    result["next_action"] = std::move(unresolved.hint.next_action);
    add_dispatch_hint(result["next_action"], callers.ambiguous_left_out);
    result["unresolved_candidates"] = std::move(unresolved.candidates);
    result["scope_excludes"] =
        neighborhood_scope_excludes(tier, unresolved.hint.count > 0, callers.ambiguous_left_out > 0);
    // The unseen labels have to go in before traversal_complete is set, since that flag is nothing
    // but the emptiness of scope_excludes; a label added later would leave it claiming a complete
    // traversal.
    const UnseenCallers unseen = QM_TRY(unseen_callers(conn, entity->id));
    add_unseen_hint(result["next_action"], entity->id, unseen);
    add_unseen_labels(result["scope_excludes"], unseen);
    result["traversal_complete"] = result["scope_excludes"].empty();
    result["truncated"] = std::move(truncated);
    result["entity"] = entity_json(conn, *entity);
    return ok_envelope_plain(std::move(result));
}

ToolOutcome entity_neighborhood_get_tool(const ToolCall& call) {
    auto subject = read_subject_arguments(call.arguments);
    if (!subject.ok()) return ArgumentError{subject.error().message()};

    auto resolved = resolved_entity_id(call, subject->id);
    // The lookup yields either an id or a finished answer; the latter ends the call before any
    // dispatch.
    if (auto* ended = std::get_if<Json>(&resolved)) return std::move(*ended);
    const NeighborhoodRequest request{std::get<std::string>(std::move(resolved)), subject->limit, subject->tier};
    // Dispatch runs ahead of the pooled read, first inferred_callers and then
    // dispatch_inferred_edges, and an error from either ends the call with that error's envelope.
    if (request.confidence == storage::EdgeConfidence::Inferred) {
        // Both records of counters are discarded: the neighbourhood carries none.
        auto callers = summary::inferred_callers(call, request.id);
        if (auto* error = std::get_if<ToolError>(&callers)) return error->into_envelope();
        auto own = summary::dispatch_inferred_edges(call, request.id);
        if (auto* error = std::get_if<ToolError>(&own)) return error->into_envelope();
    }
    // The lambda holds references to request and call, so it must not outlive this function.
    return pooled_read_envelope(call, [&request, &call](storage::Connection& conn) {
        return neighborhood(conn, request, call.server.project_root);
    });
}

} // namespace quillmark::mcp::tools::graph
