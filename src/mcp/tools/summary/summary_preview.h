// entity_summary_preview_cost_get: what entity_summary_get would do for an entity and what it
// would cost, from the same lookup, without a provider call, a reservation or a write.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::summary {

ToolOutcome entity_summary_preview_cost_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::summary
