// The tools/call handlers of llm_config_get, llm_config_set, semantic_config_get and
// semantic_config_set: the setters read and gate their change set, and all four do their file
// work on a blocking task. None of them changes the running session.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::settings {

ToolOutcome llm_config_get_tool(const ToolCall& call);
ToolOutcome llm_config_set_tool(const ToolCall& call);
ToolOutcome semantic_config_get_tool(const ToolCall& call);
ToolOutcome semantic_config_set_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::settings
