/*
 * Pages candidates whose full records the caller has already read, so apart from rendering the
 * rows no entity lookup is made here. The scope filter runs first, which makes limit and offset
 * count only the entities in scope.
 */
#include "mcp/catalogue/scope/scoped_page.h"

#include "mcp/catalogue/paging/page_block.h"
#include "mcp/tools/shared/entity_json.h"

namespace quillmark::mcp::catalogue {

base::Json page_with_scope_json(storage::Connection& conn, const std::filesystem::path& project_root,
                                const std::vector<storage::EntityRecord>& candidates, const ResolvedScope& scope,
                                std::uint64_t limit, std::uint64_t offset, bool scan_truncated) {
    // Pointers into `candidates` spare copying the records; they hold because the caller's vector
    // isn't changed during the call.
    std::vector<const storage::EntityRecord*> kept;
    kept.reserve(candidates.size());
    for (const auto& entity : candidates)
        if (scope_contains(scope, entity.id, entity.source_file_path, project_root)) kept.push_back(&entity);
    auto [page, block] = page_json(kept, limit, offset);
    base::Json entities = base::Json::array();
    for (auto& row : entity_rows_json(conn, page)) entities.push_back(std::move(row));
    return base::Json{{"entities", std::move(entities)},
                      {"page", std::move(block)},
                      {"scan_truncated", scan_truncated},
                      {"scope_truncated", scope.scope_truncated()}};
}

} // namespace quillmark::mcp::catalogue
