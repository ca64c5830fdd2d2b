// The tag and kind facets: the entities carrying one categorisation tag, or of one kind,
// optionally within a scope, one page at a time, honest about an index that lacks the tag.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::facets {

// The most candidates a facet reads; one more row tells that more exist.
inline constexpr std::size_t kFacetCandidateCap = 50000;

// The envelope of the tag facet; when nothing in the scope carries `tag`, `known_tags` and the
// "entity_tags" signal whose reason begins with `note`.
base::Result<base::Json> list_entities_by_tag(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const CatalogueScope& scope, std::string_view tag,
                                              std::string_view note, PageArgs page);

// The envelope of the kind facet; `known_kinds` when no entity of `kind` exists at all. A blank
// kind is the invalid-path answer.
base::Result<base::Json> list_entities_by_kind(storage::Connection& conn, const std::filesystem::path& project_root,
                                               const CatalogueScope& scope, std::string_view kind, PageArgs page);

// Reads `scope`, then `limit` and `offset`, and runs the tag facet on the session's pool.
ToolOutcome tag_facet_call(const ToolCall& call, std::string tag, std::string_view note);

ToolOutcome entity_tag_list_tool(const ToolCall& call);
ToolOutcome entity_kind_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::facets
