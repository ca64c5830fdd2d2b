/*
 * Reads pairs of entity id and source path in one capped statement, leaving out entities whose
 * path is NULL.
 */
#include "storage/query/entities/entity_source_paths.h"

namespace quillmark::storage::query {

Result<Capped<std::pair<std::string, std::string>>> entity_source_paths(Connection& conn, std::size_t limit) {
    auto stmt = QM_TRY(conn.prepare_cached(
        "SELECT id, source_file_path FROM entities WHERE source_file_path IS NOT NULL ORDER BY id LIMIT ?1"));
    // One row more than `limit` is asked for, since only that extra row shows that the list was
    // cut.
    QM_TRY(bind_checked(*stmt, limit_plus_one(limit)));
    return collect_capped<std::pair<std::string, std::string>>(
        *stmt, limit, [](const Statement& row) -> Result<std::pair<std::string, std::string>> {
            return std::pair<std::string, std::string>(QM_TRY(read_text(row, 0)), QM_TRY(read_text(row, 1)));
        });
}

} // namespace quillmark::storage::query
