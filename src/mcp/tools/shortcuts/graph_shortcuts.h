// Import cycles and coupling hotspots: recomputed from the edges on every call.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::shortcuts {

// {confidence, cycles, page, scan_truncated, scope_truncated} in the ok envelope.
base::Result<base::Json> circular_import_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const CatalogueScope& scope, PageArgs page,
                                              storage::EdgeConfidence ceiling);

// {app_only, confidence, hotspots, page, scope_truncated} in the ok envelope.
base::Result<base::Json> coupling_hotspot_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                               const CatalogueScope& scope, PageArgs page, bool app_only,
                                               storage::EdgeConfidence ceiling);

ToolOutcome module_circular_import_list_tool(const ToolCall& call);
ToolOutcome entity_coupling_hotspot_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::shortcuts
