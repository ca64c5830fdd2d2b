// The execution-path walk at the inferred tier: every node the walk expands has its inferred
// calls edges provided first (from the cache or the provider), so the edges it then reads at
// every tier include them. Each index read borrows a pooled connection for that step only.
#pragma once

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/graph/execution_path_request.h"

namespace quillmark::mcp::tools::graph {

// Always an envelope: the paths with the summed dispatch counters as stats_delta, or the error
// of the first read or dispatch that failed (nothing of the walk is returned with it).
base::Json inferred_execution_paths(const ToolCall& call, const ExecutionPathsRequest& request);

} // namespace quillmark::mcp::tools::graph
