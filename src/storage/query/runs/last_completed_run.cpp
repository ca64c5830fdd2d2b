/*
 * Fetches one column of the newest completed run through a cached statement; the higher rowid wins
 * when two runs share a started_at.
 */
#include "storage/query/runs/last_completed_run.h"

namespace quillmark::storage::query {

Result<std::optional<std::string>> last_completed_run_stats(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(
        "SELECT stats FROM runs WHERE status = 'completed' ORDER BY started_at DESC, rowid DESC LIMIT 1"));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(stmt->column_text(0))};
}

} // namespace quillmark::storage::query
