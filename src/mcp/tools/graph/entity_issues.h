// entity_issue_list's body: the tracker issues attached to an entity. Tracker trouble never
// fails a call: a lookup that cannot run answers an ok envelope whose result says why
// ("unavailable" with a reason), so an empty answer is never mistaken for one that could not
// be asked. The orientation pack awaits the same body for its issues section.
#pragma once

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::graph {

// Reads `id`, then `include_contained`; a session without a tracker client answers
// "brindlet-disabled" without reading the index.
ToolOutcome entity_issue_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
