// The two finding lists of the catalogue: one entity's findings (`entity_finding_list`, also
// awaited by the orientation pack) and the whole project's (`project_finding_list`), newest
// first, then by id, filtered and paged.
#pragma once

#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/inspection/finding_filter.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::inspection {

// Reads `id`, `filter`, `limit` and `offset` (default 50, at most 200), then runs the body on a
// pooled read.
ToolOutcome entity_finding_list_tool(const ToolCall& call);
// Reads `filter`, `limit` and `offset`, then runs the body on a pooled read.
ToolOutcome project_finding_list_tool(const ToolCall& call);

// The envelope (ok, or entity-not-found for an `id` that names nothing), or a storage failure.
base::Result<base::Json> entity_findings_body(storage::Connection& conn, std::string_view id,
                                              const FindingFilter& filter, const PageArgs& page);
base::Result<base::Json> project_findings_body(storage::Connection& conn, const FindingFilter& filter,
                                               const PageArgs& page);

} // namespace quillmark::mcp::tools::inspection
