// A page of entity rows out of a facet's candidates: the candidates are keys (the id, plus the
// source path a path scope needs), the scope and the page window are decided on them, and whole
// rows are read for the page alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/tools/shared/scope/catalogue_scope.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools {

// True when the scope tests source paths, so candidate reads must carry them.
bool scope_needs_paths(const ResolvedScope& scope);

// The ids of the candidates inside the scope, in the candidates' order, with whether the
// candidate read or the scope stopped at its cap.
struct ScopedIds {
    std::vector<std::string> ids;
    bool scan_truncated = false;
    bool scope_truncated = false;
};

ScopedIds scoped_ids(const std::vector<storage::query::EntityKey>& candidates, const ResolvedScope& scope,
                     const std::filesystem::path& project_root, bool scan_truncated);

// {entities, page, scope_truncated, scan_truncated} for the window of `scoped`; each page row
// is the entity row of entity_json, read in batches. An id whose row is gone by then is left
// out of `entities`.
base::Result<base::Json> page_of_scoped_ids_json(storage::Connection& conn, const ScopedIds& scoped,
                                                 std::uint64_t limit, std::uint64_t offset);

// {entities, page, scope_truncated, scan_truncated}: the candidates inside the scope, in the
// given order, cut to the window; each page row is the entity row of entity_json, read in
// batches. A candidate whose row is gone by then is left out of `entities`.
base::Result<base::Json> page_with_scope_json(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const std::vector<storage::query::EntityKey>& candidates,
                                              const ResolvedScope& scope, std::uint64_t limit, std::uint64_t offset,
                                              bool scan_truncated);

} // namespace quillmark::mcp::tools
