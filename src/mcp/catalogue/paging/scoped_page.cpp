/*
 * Filters light candidate keys by scope, pages the ids that remain, and only then reads full
 * records, so the cost of loading entities follows the page and not the candidate list. An id of
 * the page whose row is gone yields no entity row.
 */
#include "mcp/catalogue/paging/scoped_page.h"

#include "mcp/catalogue/paging/entities_in_order.h"
#include "mcp/catalogue/paging/page_block.h"
#include "mcp/tools/shared/entity_json.h"

namespace quillmark::mcp::catalogue {

bool scope_needs_paths(const ResolvedScope& scope) {
    // Of the scope's alternatives, the path glob alone answers true here.
    return std::holds_alternative<ResolvedScope::PathGlob>(scope.value);
}

base::Result<base::Json> page_with_scope_json(storage::Connection& conn, const std::filesystem::path& project_root,
                                              const std::vector<storage::query::EntityKey>& candidates,
                                              const ResolvedScope& scope, std::uint64_t limit, std::uint64_t offset,
                                              bool scan_truncated) {
    std::vector<std::string> kept;
    for (const auto& key : candidates)
        if (scope_contains(scope, key.id, key.source_file_path, project_root)) kept.push_back(key.id);
    // Paging comes after the scope filter, so limit and offset count entities in scope, not raw
    // candidates.
    auto [page_ids, block] = page_json(kept, limit, offset);
    const auto page = QM_TRY(entities_in_order(conn, page_ids));
    base::Json entities = base::Json::array();
    for (auto& row : entity_rows_json(conn, page.present)) entities.push_back(std::move(row));
    return base::Json{{"entities", std::move(entities)},
                      {"page", std::move(block)},
                      {"scan_truncated", scan_truncated},
                      {"scope_truncated", scope.scope_truncated()}};
}

} // namespace quillmark::mcp::catalogue
