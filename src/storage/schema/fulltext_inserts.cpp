// Dropping, standing in for and recreating the full-text table's insert trigger.
#include "storage/schema/fulltext_inserts.h"

#include <algorithm>

#include "storage/schema/secondary_indexes.h"

namespace quillmark::storage::schema {

namespace {

constexpr std::string_view kTriggerSql = "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1";

// The trigger's row, from the entity's row as it stands. A row replaced keeps the full-text table
// right whatever wrote it first (a trigger another connection put back in the meantime).
constexpr std::string_view kFullTextRowsOf =
    "INSERT OR REPLACE INTO entity_fts (rowid, entity_id, name, short_name, summary_text) "
    "SELECT e.rowid, e.id, e.name, e.short_name, COALESCE(json_extract(e.summary, '$.briefing.purpose'), '') "
    "FROM json_each(?1) AS j CROSS JOIN entities AS e ON e.rowid = j.value";

constexpr std::string_view kEntitiesWithoutFullTextRow =
    "SELECT e.rowid FROM entities AS e WHERE NOT EXISTS (SELECT 1 FROM entity_fts AS f WHERE f.rowid = e.rowid)";

Result<std::optional<std::string>> stored_trigger(Connection& conn) {
    Statement stmt = QM_TRY(conn.prepare(kTriggerSql));
    QM_TRY(stmt.bind_text(1, kFullTextInsertTrigger));
    if (!QM_TRY(stmt.step())) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(stmt.column_text(0))};
}

std::string json_array(const std::vector<std::int64_t>& rowids) {
    std::string out = "[";
    for (std::int64_t rowid : rowids) {
        if (out.size() > 1) out += ',';
        out += std::to_string(rowid);
    }
    out += ']';
    return out;
}

} // namespace

Result<std::optional<std::string>> drop_fulltext_insert_trigger(Connection& conn) {
    auto sql = QM_TRY(stored_trigger(conn));
    if (!sql) return sql;
    QM_TRY(conn.execute_batch("DROP TRIGGER \"" + std::string(kFullTextInsertTrigger) + "\""));
    return std::optional<std::string>{create_if_not_exists(std::move(*sql))};
}

Result<void> write_fulltext_rows(Connection& conn, std::vector<std::int64_t>& rowids) {
    if (rowids.empty()) return base::ok();
    // A rowid taken again after the command that took it first was undone comes twice.
    std::sort(rowids.begin(), rowids.end());
    rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    auto stmt = QM_TRY(conn.prepare_cached(kFullTextRowsOf));
    QM_TRY(stmt->bind_text(1, json_array(rowids)));
    QM_TRY(stmt->execute());
    return base::ok();
}

Result<void> recreate_missing_fulltext_insert_trigger(Connection& conn) {
    if (!QM_TRY(at_current_schema_version(conn)) || QM_TRY(stored_trigger(conn))) return base::ok();
    const std::string create = create_if_not_exists(QM_TRY(current_schema_trigger(kFullTextInsertTrigger)));
    QM_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
    auto repaired = [&]() -> Result<void> {
        QM_TRY(conn.execute_batch(create));
        std::vector<std::int64_t> missing;
        {
            Statement stmt = QM_TRY(conn.prepare(kEntitiesWithoutFullTextRow));
            while (QM_TRY(stmt.step())) missing.push_back(QM_TRY(stmt.column_int64(0)));
        }
        QM_TRY(write_fulltext_rows(conn, missing));
        return conn.execute_batch("COMMIT");
    }();
    if (!repaired.ok() && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    return repaired;
}

} // namespace quillmark::storage::schema
