// entity_find: one page of the entities whose name, summary or docstring match a pattern, with
// the cursor of the next page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

// {"entities": rows of the page, "next_cursor": offset + limit as text while matches remain,
// else null}. `limit` is at most the handler's ceiling of 100.
base::Result<base::Json> find_entities(storage::Connection& conn, const std::string& pattern,
                                       const std::optional<std::string>& kind, std::uint64_t limit,
                                       std::uint64_t offset);

// The tools/call handler: reads `pattern`, `limit`, `cursor` and `kind`, then runs the search.
ToolOutcome entity_find_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
