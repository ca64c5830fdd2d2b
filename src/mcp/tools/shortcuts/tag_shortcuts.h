// The six shortcuts that are the tag facet with a tag and an honest-empty note of their own.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::shortcuts {

ToolOutcome entity_entry_point_list_tool(const ToolCall& call);
ToolOutcome entity_http_route_list_tool(const ToolCall& call);
ToolOutcome entity_data_model_list_tool(const ToolCall& call);
ToolOutcome entity_test_list_tool(const ToolCall& call);
ToolOutcome entity_deprecation_list_tool(const ToolCall& call);
ToolOutcome entity_todo_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::shortcuts
