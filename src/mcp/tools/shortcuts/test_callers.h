// The tests that call an entity directly: resolved callers that carry the tag "test", by id.
#pragma once

#include <set>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::shortcuts {

// The members of `ids` tagged "test", asked 500 ids per statement.
base::Result<std::set<std::string>> test_callers_query(storage::Connection& conn, const std::set<std::string>& ids);

// The envelope {entity, page, tests[, signal]}, or entity-not-found for an id or SEI that names
// nothing.
base::Result<base::Json> list_test_callers(storage::Connection& conn, const std::string& id, PageArgs page);

ToolOutcome entity_test_caller_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::shortcuts
