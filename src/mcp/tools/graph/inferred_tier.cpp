// A node's edges are pushed last to first onto a stack, so frames are expanded in the static
// walk's depth-first order; all of a node's edges are counted when it is expanded, before any
// of its children, and once the edge cap trips nothing further is expanded or dispatched.
#include "mcp/tools/graph/inferred_tier.h"

#include <algorithm>
#include <set>

#include "mcp/pipeline/envelope.h"
#include "mcp/tools/graph/path_payload.h"
#include "mcp/tools/shared/unseen_callers.h"
#include "mcp/tools/summary/inferred_dispatch.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;

// A branch still to expand: `path` runs from the root to `node`, both included, and `depth_left`
// is how many more edges it may take. With max_depth 3 the root holds 3 and its callees 2, so the
// longest path has three edges and four nodes.
struct PathFrame {
    std::string node;
    std::vector<std::string> path;
    std::uint64_t depth_left = 0;
};

} // namespace

Json inferred_execution_paths(const ToolCall& call, const ExecutionPathsRequest& request) {
    const storage::reader::ReaderPool& pool = call.server.pool;
    // The root is looked up before the loop, so an unknown id is answered without any dispatch.
    auto root = pool.interact([&request](storage::Connection& conn) { return storage::query::entity_by_id(conn, request.id); });
    if (!root.ok()) return storage_failure_envelope(root.error());
    if (!root.value()) return entity_not_found_envelope(request.id);

    // A node reached by several paths is expanded once for each, but its inferred edges are asked
    // for only the first time.
    std::set<std::string, std::less<>> dispatched;
    std::vector<std::vector<std::string>> paths;
    std::uint64_t edges_visited = 0;
    bool truncated = false;
    bool references_met = false;
    InferredDispatchStats totals;
    std::vector<PathFrame> stack{{request.id, {request.id}, request.max_depth}};
    while (!stack.empty()) {
        PathFrame frame = std::move(stack.back());
        stack.pop_back();
        // A frame with no depth left already has its path recorded. After truncation the remaining
        // frames are popped here without further work.
        if (frame.depth_left == 0 || truncated) continue;
        // Cancellation is checked before each expansion, and the paths found so far are dropped
        // with it.
        if (call.stop.stop_requested()) return cancelled_envelope();
        if (dispatched.insert(frame.node).second) {
            auto outcome = summary::dispatch_inferred_edges(call, frame.node);
            if (auto* error = std::get_if<ToolError>(&outcome)) return error->into_envelope();
            totals += std::get<InferredDispatchStats>(outcome);
        }
        // Read only after the dispatch above, so that edges it has just provided are included.
        auto edges = pool.interact([&frame](storage::Connection& conn) {
            return storage::query::callees_of(conn, frame.node, storage::EdgeConfidence::Inferred);
        });
        if (!edges.ok()) return storage_failure_envelope(edges.error());
        // Every tier of calls is walked here; a reference, which no tier follows, is named.
        auto unwalked = pool.interact(
            [&frame](storage::Connection& conn) { return storage::query::unwalked_calls_of(conn, frame.node); });
        if (!unwalked.ok()) return storage_failure_envelope(unwalked.error());
        references_met |= unwalked->references;
        for (auto edge = edges->rbegin(); edge != edges->rend(); ++edge) {
            // The edge that trips the cap is counted too: with a cap of 500, the 501st stops the
            // walk and edge_count_visited says 501. Paths recorded before it are kept, but their
            // end nodes are not expanded. As the loop runs backwards, the edges lost are the first
            // of this node's list.
            if (++edges_visited > request.edge_cap) {
                truncated = true;
                break;
            }
            // An edge back to a node on this path would close a cycle; it uses up budget but makes
            // no path. The same node may still appear on other paths.
            if (std::find(frame.path.begin(), frame.path.end(), edge->to_id) != frame.path.end()) continue;
            std::vector<std::string> path = frame.path;
            path.push_back(edge->to_id);
            // Every prefix is recorded as a path of its own: root to a, then root to a to b.
            paths.push_back(path);
            stack.push_back({edge->to_id, std::move(path), frame.depth_left - 1});
        }
    }

    auto payload = pool.interact([&paths, &request](storage::Connection& conn) {
        return build_path_payload(conn, std::move(paths), request.path_cap);
    });
    if (!payload.ok()) return storage_failure_envelope(payload.error());
    std::optional<std::string> reason;
    if (truncated) reason = "edge-cap";
    else if (payload->paths_truncated) reason = "path-cap";
    Json result{{"edge_count_visited", edges_visited},
                {"nodes", std::move(payload->nodes)},
                {"paths", std::move(payload->paths)},
                {"root", request.id},
                {"scope_excludes", references_met ? Json::array({kReferenceLabel}) : Json::array()}};
    return ok_envelope_truncated_with_stats(std::move(result), std::move(reason), inferred_stats_delta(totals));
}

} // namespace quillmark::mcp::tools::graph
