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
#include "mcp/tools/shared/call_path_walk.h"
#include "mcp/tools/graph/path_payload.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

// One walk from `request.id`, ranked and cut: the call rows it examined, the kept paths with
// their node rows, and "edge-cap" when the walk latched, else "path-cap" when paths were cut.
struct ExecutionPathWalk {
    std::uint64_t edge_count_visited = 0;
    PathPayload payload;
    std::optional<std::string> truncation_reason;
    bool dispatch_left_out = false; // PathWalkState's flags, which the answer names
    bool references_met = false;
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
ToolOutcome entity_execution_path_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
