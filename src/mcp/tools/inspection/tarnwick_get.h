// `entity_tarnwick_get`: the taint fact the sibling taint tool stored for one entity, as stored
// (its text when it is not JSON), or the honest "no_facts" answer with its signal. Also awaited
// by the orientation pack.
#pragma once

#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::inspection {

// Reads `id`, then runs the body on a pooled read.
ToolOutcome entity_tarnwick_get_tool(const ToolCall& call);

base::Result<base::Json> load_entity_tarnwick(storage::Connection& conn, std::string_view id);

} // namespace quillmark::mcp::tools::inspection
