// entity_at: the innermost indexed entity whose line span covers a file and line, with its
// evidence block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

struct EntityAtRequest {
    std::string file; // the canonical path project_relative_path gave, as source paths are stored
    std::filesystem::path project_root;
    std::int64_t line = 1;
};

// {"entity": the chosen entity's row or null, "entity_context": the evidence block}, its
// freshness taken on the same connection.
base::Result<base::Json> entity_at_lookup(storage::Connection& conn, const EntityAtRequest& request);

// The tools/call handler: reads `file` and `line`, makes the path project-relative, runs the task.
ToolOutcome entity_at_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
