// The execution-path walk, the answer built from it, and the tools/call handler.
#include "mcp/tools/graph/execution_paths.h"

#include <algorithm>

#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/entity_locator.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/graph/inferred_tier.h"
#include "mcp/tools/graph/path_payload.h"
#include "mcp/tools/shared/unresolved_hints.h"
#include "mcp/tools/shared/unseen_callers.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/edges/unresolved_calls.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;

// An absent `max_depth` becomes 3, the same value ExecutionPathsRequest starts with, so the two
// defaults should change together.
constexpr std::uint64_t kDefaultDepth = 3;
constexpr std::uint64_t kMaxDepth = 8;

// `id` is a view into the call's arguments object, so it must not outlive it; the handler replaces
// it with the resolved, owned id when it builds the request.
struct PathArguments {
    std::string_view id;
    std::uint64_t max_depth = kDefaultDepth;
    storage::EdgeConfidence tier = storage::EdgeConfidence::Resolved;
};

// QM_TRY returns at the first refusal, so the order of these reads decides which error a call with
// several bad arguments gets.
base::Result<PathArguments> read_path_arguments(const Json& arguments) {
    PathArguments out;
    out.id = QM_TRY(required_string_arg(arguments, "id"));
    out.max_depth = clamp_limit(QM_TRY(optional_u64_arg(arguments, "max_depth")), kDefaultDepth, kMaxDepth);
    out.tier = QM_TRY(parse_confidence_arg(arguments));
    return out;
}

} // namespace

storage::Result<ExecutionPathWalk> walk_execution_paths(storage::Connection& conn, const ExecutionPathsRequest& request,
                                                        PathWalkState seed) {
    // Only the cap is overwritten: whatever else the seed carries, its edge count and flags
    // included, goes on into this walk and its result.
    PathWalkState state = std::move(seed);
    state.edge_cap = request.edge_cap;
    // The path under construction starts with the root, so the root is already on it when the walk
    // meets its first callee.
    std::vector<std::string> current{request.id};
    QM_TRY(walk_call_paths(conn, state, request.id, current, request.max_depth, request.confidence));
    ExecutionPathWalk out;
    out.edge_count_visited = state.edges_visited;
    out.dispatch_left_out = state.dispatch_left_out;
    out.references_met = state.references_met;
    // The paths are moved out here; the count and flags were copied above, and `truncated` is a
    // plain flag that the move leaves readable.
    out.payload = QM_TRY(build_path_payload(conn, std::move(state.paths), request.path_cap));
    // One reason is reported at most, and the edge cap wins: a walk cut short may have missed
    // paths, while the path cap only drops some that were found.
    if (state.truncated) out.truncation_reason = "edge-cap";
    else if (out.payload.paths_truncated) out.truncation_reason = "path-cap";
    return out;
}

storage::Result<Json> execution_paths(storage::Connection& conn, const ExecutionPathsRequest& request,
                                      Json stats_delta) {
    ExecutionPathWalk walk = QM_TRY(walk_execution_paths(conn, request));
    // This asks about the whole index, not the root's own calls, so one unresolved call site
    // anywhere affects the exclusions.
    const bool unresolved = QM_TRY(storage::query::has_unresolved_call_sites(conn));
    Json scope_excludes = static_path_scope_excludes(request.confidence, unresolved);
    if (walk.dispatch_left_out) scope_excludes.push_back(kDynamicDispatch);
    if (walk.references_met) scope_excludes.push_back(kReferenceLabel);

    Json result{{"edge_count_visited", walk.edge_count_visited},
                {"nodes", std::move(walk.payload.nodes)},
                {"paths", std::move(walk.payload.paths)},
                {"root", request.id},
                {"scope_excludes", std::move(scope_excludes)}};
    return ok_envelope_truncated_with_stats(std::move(result), std::move(walk.truncation_reason),
                                            std::move(stats_delta));
}

ToolOutcome entity_execution_path_list_tool(const ToolCall& call) {
    auto arguments = read_path_arguments(call.arguments);
    if (!arguments.ok()) return ArgumentError{arguments.error().message()};

    auto resolved = resolved_entity_id(call, arguments->id);
    // Resolution can end the call by itself, and its finished envelope is then returned unchanged.
    if (auto* ended = std::get_if<Json>(&resolved)) return std::move(*ended);
    const ExecutionPathsRequest request{std::get<std::string>(std::move(resolved)), call.server.execution_path_max_edges,
                                        arguments->max_depth, call.server.execution_path_max_paths, arguments->tier};
    // The inferred walk borrows a connection for each step, so it branches off before
    // pooled_read_envelope would hold one for the whole walk.
    if (request.confidence == storage::EdgeConfidence::Inferred) return inferred_execution_paths(call, request);
    const Json stats = Json::object();
    return pooled_read_envelope(call, [&request, &stats](storage::Connection& conn) {
        return execution_paths(conn, request, stats);
    });
}

} // namespace quillmark::mcp::tools::graph
