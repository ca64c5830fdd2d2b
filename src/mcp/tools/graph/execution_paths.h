// entity_execution_path_list: the simple call paths that leave an entity, walked depth first
// within a depth bound and an edge budget, ranked and cut to the path cap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/graph/execution_path_request.h"
#include "mcp/tools/shared/path_payload.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp {

// What one walk fills. `edges_visited` counts every call row examined, skipped ones too;
// `truncated` latches once it exceeds `edge_cap` and stops every level of the walk.
struct PathWalkState {
    std::vector<std::vector<std::string>> paths; // in the order stepped onto, root first in each
    std::uint64_t edge_cap = 0;
    std::uint64_t edges_visited = 0;
    bool truncated = false;
    // The callee targets of each node already read: a node reached by several paths is read
    // once and its rows counted each time.
    std::map<std::string, std::vector<std::string>, std::less<>> callees;
};

// Walks from `node`, whose path from the root is `current` (ending with `node`), with
// `remaining_depth` hops left, over calls edges at most `ceiling`. Nothing is read at depth 0 or
// once the walk is truncated; the only failure is a callee read's.
storage::Result<void> walk_call_paths(storage::Connection& conn, PathWalkState& state, std::string_view node,
                                      std::vector<std::string>& current, std::uint64_t remaining_depth,
                                      storage::EdgeConfidence ceiling);

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::graph {

// One walk from `request.id`, ranked and cut: the call rows it examined, the kept paths with
// their node rows, and "edge-cap" when the walk latched, else "path-cap" when paths were cut.
struct ExecutionPathWalk {
    std::uint64_t edge_count_visited = 0;
    PathPayload payload;
    std::optional<std::string> truncation_reason;
};

// `seed` may already hold callee targets the caller has read (its `callees`); its cap is set
// from the request.
storage::Result<ExecutionPathWalk> walk_execution_paths(storage::Connection& conn, const ExecutionPathsRequest& request,
                                                        PathWalkState seed = {});

// The finished envelope: root, nodes, paths, edge_count_visited and scope_excludes, truncated
// "edge-cap" when the walk latched, else "path-cap" when paths were cut; or the storage failure.
storage::Result<base::Json> execution_paths(storage::Connection& conn, const ExecutionPathsRequest& request,
                                            base::Json stats_delta = base::Json::object());

// The tools/call handler: `id`, `max_depth`, `confidence` in that order, the resolution, then
// the pooled read (the inferred tier first asks for the root's inferred edges).
ToolOutcome entity_execution_path_list(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
