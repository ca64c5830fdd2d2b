// `entity_semantic_search_list`: entities ranked by the cosine similarity between an embedding
// of the query and the vectors analyze stored in the sidecar, scoped and paged like every
// catalogue tool, stale vectors hidden, and a not_enabled answer when the feature is off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::semantic {

inline constexpr std::string_view kSemanticNotEnabledReason =
    "semantic search is not enabled (semantic_search.enabled=false) or no embedding provider is configured; enable it "
    "and run analyze to build embeddings. For keyword discovery without embeddings, use entity_find \u2014 it matches "
    "name, summary, and docstring content by substring (no opt-in required)";

// {"page" of zeros, "result_kind": "not_enabled", "results": [], "signal"}.
base::Json not_enabled_result();

// The body on one read connection: scope, the scan of the sidecar at `sidecar_path` (created
// with its table when missing), ranking, the page and its rows. The ok envelope of the ranked
// result, or a storage error.
base::Result<base::Json> semantic_search(storage::Connection& conn, const CatalogueScope& scope,
                                         const std::filesystem::path& project_root,
                                         const std::filesystem::path& sidecar_path, std::string_view model_id,
                                         std::span<const float> query, std::uint64_t limit, std::uint64_t offset);

// The handler: arguments, the feature test, the query's embedding, then the body.
ToolOutcome entity_semantic_search_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::semantic
