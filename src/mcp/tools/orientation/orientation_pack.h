// entity_orientation_pack_get: one bounded orientation packet for an entity named by id (or SEI
// token) or found at a file and line. The core's reads, then the issues, taint-fact and
// findings bodies awaited one after another, joined with health, warnings and suggested next
// reads. A source that cannot answer gives a section that says so; only bad arguments, an
// unusable path, an unknown id or a storage failure of the core fail the call.
#pragma once

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp::tools::orientation {

ToolOutcome entity_orientation_pack_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::orientation
