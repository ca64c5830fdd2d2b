/*
 * Collects simple call paths by depth-first recursion, one level for each hop. A level gets its
 * node's callees from the cache or the database, then for each target extends `current`, records a
 * copy, recurses and takes the target off again. All levels share one state, so the edge budget
 * bounds the walk as a whole.
 */
#include "mcp/tools/shared/call_path_walk.h"

#include <algorithm>

#include "storage/query/edges/call_edges.h"

namespace quillmark::mcp {

storage::Result<void> walk_call_paths(storage::Connection& conn, PathWalkState& state, std::string_view node,
                                      std::vector<std::string>& current, std::uint64_t remaining_depth,
                                      storage::EdgeConfidence ceiling) {
    if (remaining_depth == 0 || state.truncated) return base::ok();
    auto cached = state.callees.find(node);
    if (cached == state.callees.end()) {
        std::vector<std::string> targets;
        for (auto& edge : QM_TRY(storage::query::callees_of(conn, node, ceiling))) targets.push_back(std::move(edge.to_id));
        const auto unwalked = QM_TRY(storage::query::unwalked_calls_of(conn, node));
        // Noted only under the Resolved ceiling, the one taken here to leave ambiguous calls out.
        state.dispatch_left_out |= unwalked.ambiguous && ceiling == storage::EdgeConfidence::Resolved;
        state.references_met |= unwalked.references;
        cached = state.callees.emplace(std::string(node), std::move(targets)).first;
    }
    // Map nodes stay put while the walk below adds others, so the reference holds.
    const std::vector<std::string>& targets = cached->second;
    for (const auto& target : targets) {
        // With an edge_cap of 2, the third row is counted and truncates the walk without being
        // stepped onto.
        if (++state.edges_visited > state.edge_cap) {
            state.truncated = true;
            return base::ok();
        }
        // Without this skip, recursive calls would repeat entities on a path.
        if (std::find(current.begin(), current.end(), target) != current.end()) continue;
        current.push_back(target);
        state.paths.push_back(current);
        auto walked = walk_call_paths(conn, state, target, current, remaining_depth - 1, ceiling);
        // Popped before the error check, so `current` is restored on failure too.
        current.pop_back();
        if (!walked.ok()) return walked;
        if (state.truncated) return base::ok();
    }
    return base::ok();
}

} // namespace quillmark::mcp
