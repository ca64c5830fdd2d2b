// The inferred tier as the graph tools use it: one caller's dispatch (cache hit, gates, then the
// coalesced provider call) and the search that dispatches every candidate caller of a target.
// Edges are never returned: they go to the index through the session's writer, and what comes
// back is the dispatch counters or the error that ended the work.
#pragma once

#include <string_view>
#include <variant>

#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/summary/inferred_inflight.h"
#include "mcp/tools/summary/inferred_reads.h"

namespace quillmark::mcp::tools::summary {

// Identical overlapping dispatches (one cache key) share the first one's provider call: the
// others wait for its outcome, up to the session's follower limit or their own stop.
InferredDispatchOutcome coalesced_inferred_dispatch(const ToolCall& call, InferredLookup lookup,
                                                    storage::cache::InferredEdgeCacheKey key, McpLlmState llm);

// All zeros when there is nothing to infer; briefing-blocked callers are skipped and counted;
// a cached answer is served whatever the budget and the enabled switch say.
InferredDispatchOutcome dispatch_inferred_edges(const ToolCall& call, std::string_view caller_id);

// The summed counters of the dispatches of every candidate caller of `target_id`, one after the
// other; the first failure ends the search with that error and no counters.
InferredDispatchOutcome inferred_callers(const ToolCall& call, std::string_view target_id);

} // namespace quillmark::mcp::tools::summary
