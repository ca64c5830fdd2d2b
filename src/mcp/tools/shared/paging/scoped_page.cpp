/*
 * Filters candidate keys by scope, cuts the window out of the surviving ids, and only then reads
 * entity rows for that window. The two truncation flags are carried beside the ids from the filter
 * to the result, so a caller can tell that the total may count only part of the matches.
 */
#include "mcp/tools/shared/paging/scoped_page.h"

#include "mcp/tools/shared/paging/entities_in_order.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/tools/shared/entity_json.h"

namespace quillmark::mcp::tools {

bool scope_needs_paths(const ResolvedScope& scope) {
    return std::holds_alternative<ResolvedScope::PathGlob>(scope.value);
}

ScopedIds scoped_ids(const std::vector<storage::query::EntityKey>& candidates, const ResolvedScope& scope,
                     const std::filesystem::path& project_root, bool scan_truncated) {
    ScopedIds out{.scan_truncated = scan_truncated, .scope_truncated = scope.scope_truncated()};
    // A linear pass keeps the candidates' order and any duplicates, and the page offsets count
    // positions in this filtered list.
    for (const auto& key : candidates)
        if (scope_contains(scope, key.id, key.source_file_path, project_root)) out.ids.push_back(key.id);
    return out;
}

base::Result<base::Json> page_of_scoped_ids_json(storage::Connection& conn, const ScopedIds& scoped,
                                                 std::uint64_t limit, std::uint64_t offset) {
    // The block is built before the rows are read, so returned counts ids and can exceed the
    // length of entities. With 5 ids, offset 3 and limit 10, returned is 2 and truncated is false.
    auto [page_ids, block] = page_json(scoped.ids, limit, offset);
    const auto page = QM_TRY(entities_in_order(conn, page_ids));
    base::Json entities = base::Json::array();
    for (auto& row : entity_rows_json(conn, page.present)) entities.push_back(std::move(row));
    return base::Json{{"entities", std::move(entities)},
                      {"page", std::move(block)},
                      {"scan_truncated", scoped.scan_truncated},
                      {"scope_truncated", scoped.scope_truncated}};
}

base::Result<base::Json> page_with_scope_json(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const std::vector<storage::query::EntityKey>& candidates,
                                              const ResolvedScope& scope, std::uint64_t limit, std::uint64_t offset,
                                              bool scan_truncated) {
    return page_of_scoped_ids_json(conn, scoped_ids(candidates, scope, project_root, scan_truncated), limit, offset);
}

} // namespace quillmark::mcp::tools
