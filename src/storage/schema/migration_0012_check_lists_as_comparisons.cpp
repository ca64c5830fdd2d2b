// Migration 12: the CHECK constraints that allow a list of three or more values state it as
// equality comparisons joined by OR, the same values in the same order, so a table accepts and
// refuses exactly what it did.
//
// Inside a CHECK, SQLite codes an IN list without the guard that builds its lookup once per
// statement: every row written to these tables built and dropped a temporary b-tree of the list,
// with a page cache and zeroed pages of its own. On the edges table that is one b-tree per edge,
// a sixth of the host's instructions in an analyze run. Comparisons cost a few opcodes a row; a
// list of two values (summary_cache.stale_semantic) is coded that way already.
//
// No stored row changes, so the table definitions are rewritten where they are stored, the way
// SQLite documents for schema changes that leave the content alone, rather than rebuilt as
// migration 11 rebuilt findings: a rebuild would copy every edge of a large index to change the
// wording of one constraint.
#include "storage/schema/migrations.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <string>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::schema {

namespace {

struct ListCheck {
    std::string_view table;
    std::string_view column;
    std::vector<std::string_view> values;
};

// The lists as migrations 1 and 5 wrote them (migration 11 copied the findings ones unchanged).
const std::array<ListCheck, 7>& list_checks() {
    static const std::array<ListCheck, 7> checks = {{
        {"edges", "confidence", {"resolved", "ambiguous", "inferred"}},
        {"findings", "kind", {"defect", "fact", "classification", "metric", "suggestion"}},
        {"findings", "severity", {"INFO", "WARN", "ERROR", "CRITICAL", "NONE"}},
        {"findings", "status", {"open", "acknowledged", "suppressed", "promoted_to_issue"}},
        {"runs", "status", {"running", "skipped_no_plugins", "completed", "failed"}},
        {"sei_bindings", "status", {"alive", "orphaned", "superseded"}},
        {"sei_lineage", "event", {"born", "locator_changed", "moved", "orphaned", "superseded"}},
    }};
    return checks;
}

std::string as_list(const ListCheck& check) {
    std::vector<std::string> quoted;
    for (std::string_view value : check.values) quoted.push_back(fmt::format("'{}'", value));
    return fmt::format("CHECK ({} IN ({}))", check.column, fmt::join(quoted, ", "));
}

std::string as_comparisons(const ListCheck& check) {
    std::vector<std::string> terms;
    for (std::string_view value : check.values) terms.push_back(fmt::format("{} = '{}'", check.column, value));
    return fmt::format("CHECK ({})", fmt::join(terms, " OR "));
}

base::Error refused(std::string text) { return sqlite_error(SQLITE_ERROR, SQLITE_ERROR, std::move(text)); }

// Each list is looked for as its own text, wherever the table's definition holds it: findings
// was renamed into place by migration 11 and runs had columns added after it.
Result<void> rewrite_definitions(Connection& conn) {
    for (const ListCheck& check : list_checks()) {
        const std::string list = as_list(check);
        Statement update = QM_TRY(conn.prepare(
            "UPDATE sqlite_schema SET sql = replace(sql, ?2, ?3) WHERE type = 'table' AND name = ?1 "
            "AND instr(sql, ?2) > 0"));
        QM_TRY(update.bind_all(check.table, list, as_comparisons(check)));
        if (QM_TRY(update.execute()) != 1)
            return refused(fmt::format("the definition of table {} does not hold {}", check.table, list));
    }
    return base::ok();
}

// The definitions are parsed again by the check's first statement; every stored row is then
// checked against the comparisons, which must accept all of them as the lists did.
Result<void> check_rewritten_tables(Connection& conn) {
    std::string_view previous;
    for (const ListCheck& check : list_checks()) {
        if (check.table == previous) continue;
        previous = check.table;
        const std::string verdict = QM_TRY(conn.query_text(fmt::format("PRAGMA quick_check({})", check.table)));
        if (verdict != "ok")
            return refused(fmt::format("table {} fails its check after the rewrite: {}", check.table, verdict));
    }
    return base::ok();
}

} // namespace

Result<void> migration_0012_check_lists_as_comparisons(Connection& conn) {
    // The schema version is read and then written: the write lock comes first, so no other
    // writer can move it in between.
    QM_TRY(conn.execute_batch("BEGIN IMMEDIATE;"));
    const std::int64_t schema_version = QM_TRY(conn.query_int64("PRAGMA schema_version"));
    QM_TRY(conn.execute_batch("PRAGMA writable_schema = ON;"));
    Result<void> rewritten = rewrite_definitions(conn);
    // A new schema cookie makes every connection, this one included, read the definitions again.
    if (rewritten.ok()) rewritten = conn.execute_batch(fmt::format("PRAGMA schema_version = {};", schema_version + 1));
    // The setting belongs to the connection, not to the transaction: it goes off on every path,
    // before anything else runs on this connection.
    QM_TRY(conn.execute_batch("PRAGMA writable_schema = OFF;"));
    QM_TRY(std::move(rewritten));
    QM_TRY(check_rewritten_tables(conn));
    // Reading the definitions again dropped this connection's link to the full-text table, which
    // SQLite makes again inside the first statement that names it. If another connection has
    // changed the schema by then, the statements the link runs reset the schema under that
    // statement's own foreign-key checks, and a delete from entities fails with "no such table:
    // entities". The link is made now, while the schema is current, so the connection that
    // migrated goes on as it was.
    QM_TRY(conn.execute_batch("SELECT 1 FROM entity_fts LIMIT 0;"));
    QM_TRY(conn.execute_batch(R"SQL(
INSERT INTO schema_migrations (version, name, applied_at)
VALUES (12, '0012_check_lists_as_comparisons', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));
COMMIT;
)SQL"));
    return base::ok();
}

} // namespace quillmark::storage::schema
