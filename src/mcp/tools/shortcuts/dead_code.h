// The dead-code survey: entities that no root tag reaches over calls and module-scope imports,
// minus what the barrier, shield, withholding, first-party and scope rules protect, with what
// was left out and how far the answer can be trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/tools/shortcuts/edge_graph.h"
#include "mcp/tools/shortcuts/roots_arg.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::shortcuts {

// The summary object; the advisory turns on above 25 per cent unreachable.
base::Json dead_code_result(std::uint64_t total, std::uint64_t reachable, std::uint64_t plugins_without_roots,
                            std::uint64_t shielded, std::uint64_t withheld, DeadCodeRoots roots);

// The ok envelope of the answer for an index without any root tag.
base::Json dead_code_page(std::uint64_t limit, std::uint64_t offset, bool scope_truncated);

// The most rows one survey reads: edges (calls, then imports) and entities. One row past a cap
// sets `scan_truncated`.
struct DeadCodeCaps {
    std::size_t edge_rows = 0;
    std::size_t entity_rows = 0;
};
inline constexpr DeadCodeCaps kDeadCodeCaps{kEdgeRowCap, 500000};

base::Result<base::Json> dead_code_list(storage::Connection& conn, const std::filesystem::path& project_root,
                                        const CatalogueScope& scope, PageArgs page, bool app_only,
                                        DeadCodeRoots roots, DeadCodeCaps caps);

ToolOutcome entity_dead_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::shortcuts
