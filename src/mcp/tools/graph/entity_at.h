// entity_at: the innermost indexed entity whose line span covers a file and line, with its
// evidence block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/reader/reader_pool.h"

namespace quillmark::mcp::tools::graph {

struct EntityAtRequest {
    std::string file; // the canonical path project_relative_path gave, as source paths are stored
    std::filesystem::path project_root;
    std::int64_t line = 1;
};

// {"entity": the chosen entity's row or null, "entity_context": the evidence block}, read on a
// connection of `pool`; the freshness's index inputs are taken on the same connection, its git
// commands and file stats with the connection back.
base::Result<base::Json> entity_at_lookup(const storage::reader::ReaderPool& pool, const EntityAtRequest& request);

// The tools/call handler: reads `file` and `line`, makes the path project-relative, runs the task.
ToolOutcome entity_at_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
