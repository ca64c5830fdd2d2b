// The shortcuts over change history: entities ranked by their git churn count, and the recent
// change list, which the index cannot answer and says so without reading anything.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::shortcuts {

// The envelope of the churn ranking: count descending, then id; each row with its
// `git_churn_count`; the "git_churn_count" signal when the page total is 0.
base::Result<base::Json> high_churn_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                         const CatalogueScope& scope, PageArgs page);

ToolOutcome entity_high_churn_list_tool(const ToolCall& call);
ToolOutcome entity_recent_change_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::shortcuts
