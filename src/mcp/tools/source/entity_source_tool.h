// The tools/call handler of entity_source_get.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::source {

// Reads `id` and `context_lines` (10 when absent, at most 200, 0 kept), then answers the
// source window; an id that names no entity is the not-found envelope "no entity with id {}".
ToolOutcome entity_source_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::source
