/*
 * Reads the two counters by which the memo templates tell whether a kept value still stands.
 */
#include "storage/sqlite/index_version.h"

#include <sqlite3.h>

namespace quillmark::storage {

Result<IndexVersion> index_version(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached("PRAGMA data_version"));
    if (!QM_TRY(stmt->step())) return sqlite_error(SQLITE_ERROR, SQLITE_ERROR, "PRAGMA data_version returned no row");
    // With 120 changes in total, 20 of them to derived tables, own_changes is 100.
    return IndexVersion{QM_TRY(stmt->column_int64(0)),
                        sqlite3_total_changes64(conn.raw()) - conn.derived_table_changes()};
}

} // namespace quillmark::storage
