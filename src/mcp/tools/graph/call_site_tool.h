// entity_call_site_list's tools/call handler: its arguments read into a call-site query, then
// the list read on a pooled connection.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::graph {

ToolOutcome entity_call_site_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
