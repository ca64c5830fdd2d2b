// The callers page and its tools/call handler.
#include "mcp/tools/graph/callers.h"

#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/entity_locator.h"
#include "mcp/tools/graph/cursor_page.h"
#include "mcp/tools/graph/graph_arguments.h"
#include "mcp/tools/shared/neighbour_rows.h"
#include "mcp/tools/shared/unresolved_hints.h"
#include "mcp/tools/shared/unseen_callers.h"
#include "mcp/tools/summary/inferred_dispatch.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/unresolved_calls.h"

namespace quillmark::mcp::tools::graph {
using base::Json;

// The result starts with its keys at neutral values, so an entity no longer in the index still
// gives a well-formed answer. Each failed storage read ends the task early through QM_TRY, and no
// partial page is returned.
storage::Result<Json> callers_task(storage::Connection& conn, const CallersRequest& request,
                                   const std::filesystem::path& project_root) {
    const auto callers = QM_TRY(storage::query::callers_at_tier(conn, request.id, request.confidence));
    const RowWindow window{request.cursor, request.limit};
    RowPage page = QM_TRY(caller_rows_json(conn, callers.edges, window));
    // The total comes from page.existing and not from the number of rows on this page. With offset
    // 50, limit 50 and 120 existing callers, the window stops at 100, so next_cursor is "100" and
    // truncated is true.
    CursorPage cursor = cursor_page(window.offset, window.limit, page.existing);
    Json result{{"callers", std::move(page.rows)},
                {"next_action", nullptr},
                {"next_cursor", std::move(cursor.next_cursor)},
                {"truncated", cursor.truncated},
                {"unresolved_candidates", Json::array()},
                {"unresolved_name_matches", 0}};
    // An entity gone since it was resolved still lists its callers, without the hints.
    if (auto target = QM_TRY(storage::query::entity_by_id(conn, request.id))) {
        const bool narrowed = storage::query::callee_name_table_usable(conn);
        // At the inferred tier the candidates are not asked for; the count and next_action are
        // still filled in.
        const bool with_candidates = request.confidence != storage::EdgeConfidence::Inferred;
        UnresolvedCallers unresolved =
            QM_TRY(unresolved_callers(conn, *target, project_root, narrowed, with_candidates));
        result["unresolved_name_matches"] = unresolved.hint.count;
        result["next_action"] = std::move(unresolved.hint.next_action);
        result["unresolved_candidates"] = std::move(unresolved.candidates);
    }
    // This has to follow the block above, whose assignment to next_action would otherwise
    // overwrite what is added here.
    add_dispatch_hint(result["next_action"], callers.ambiguous_left_out);
    result["scope_excludes"] = neighborhood_scope_excludes(
        request.confidence, result["unresolved_name_matches"].get<std::int64_t>() > 0, callers.ambiguous_left_out > 0);
    // Whatever the tier, a caller outside the index or behind a value handed on is never listed.
    const UnseenCallers unseen = QM_TRY(unseen_callers(conn, request.id));
    add_unseen_hint(result["next_action"], request.id, unseen);
    add_unseen_labels(result["scope_excludes"], unseen);
    // Computed last, once both steps that fill scope_excludes have run; a label added after this
    // line would leave the answer claiming a complete traversal.
    result["traversal_complete"] = result["scope_excludes"].empty();
    return ok_envelope_with_stats(std::move(result), request.stats_delta);
}

ToolOutcome entity_callers_list_tool(const ToolCall& call) {
    auto subject = read_subject_arguments(call.arguments);
    if (!subject.ok()) return ArgumentError{subject.error().message()};
    auto cursor = parse_cursor_arg(call.arguments);
    if (!cursor.ok()) return ArgumentError{cursor.error().message()};

    auto resolved = resolved_entity_id(call, subject->id);
    if (auto* ended = std::get_if<Json>(&resolved)) return std::move(*ended);
    // The values are positional and follow the field order of CallersRequest. Cursor and limit
    // have the same type, so swapping them would still compile.
    CallersRequest request{std::get<std::string>(std::move(resolved)), Json::object(), *cursor, subject->limit,
                           subject->tier};
    // Inference finishes before the read below is requested, and its error ends the call without a
    // page. At other tiers stats_delta stays an empty object.
    if (request.confidence == storage::EdgeConfidence::Inferred) {
        auto stats = summary::inferred_callers(call, request.id);
        if (auto* error = std::get_if<ToolError>(&stats)) return error->into_envelope();
        request.stats_delta = inferred_stats_delta(std::get<InferredDispatchStats>(stats));
    }
    // The lambda borrows request and call by reference, so it must not outlive this handler.
    return pooled_read_envelope(call, [&request, &call](storage::Connection& conn) {
        return callers_task(conn, request, call.server.project_root);
    });
}

} // namespace quillmark::mcp::tools::graph
