// The taint facet: entities holding a stored taint fact, narrowed by the blob's top-level `tier`
// and `group` and, on request, to those with findings in the index or at the tracker.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "federation/brindlet/brindlet_api.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::facets {

// The block added when a tracker lookup failed.
base::Json tarnwick_unavailable_note();

struct TaintFacetQuery {
    CatalogueScope scope;
    std::optional<std::string> tier;
    std::optional<std::string> group;
    bool has_findings = false;
    PageArgs page;
};

// Reads candidates, filters and paths in one read transaction, asks the tracker with none open
// (checking `stop` before each file), then reads the page's rows and blobs in another.
base::Result<base::Json> list_entities_with_taint_facts(storage::Connection& conn,
                                                        const std::filesystem::path& project_root,
                                                        const federation::brindlet::BrindletApi* tracker,
                                                        const TaintFacetQuery& query, std::stop_token stop);

ToolOutcome entity_tarnwick_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::facets
