// The one inferred dispatch that asks the provider: prompt, reservation, call, settlement, the
// answer read into edges, and one writer command that stores the kept edges with the whole
// answer as the cache row. Only a coalesced dispatch's leader runs it.
#pragma once

#include <variant>
#include <vector>

#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/summary/inferred_inflight.h"
#include "mcp/tools/summary/inferred_reads.h"

namespace quillmark::mcp::tools::summary {

inline constexpr std::uint32_t kInferredMaxOutputTokens = 2048;

// Keeps the rows whose target exists and has the writer store them with `entry` in one command:
// the counters of what was written and dropped. A failed filter or a writer that is gone, fails
// or does not answer in time ends it with that error; a stop while it waits for the reply with
// "request cancelled" (the command stays with the writer).
InferredDispatchOutcome store_inferred_edges(const ToolCall& call, const McpLlmState& llm,
                                             std::vector<storage::writer::InferredEdge> rows,
                                             storage::cache::InferredEdgeCacheEntry entry);

InferredDispatchOutcome dispatch_inferred_uncoalesced(const ToolCall& call, InferredLookup lookup, const McpLlmState& llm);

} // namespace quillmark::mcp::tools::summary
