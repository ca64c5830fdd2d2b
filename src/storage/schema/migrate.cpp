// The migration runner. It decides by the schema_migrations rows alone; user_version is only
// checked against the upper bound and written at the end.
#include "storage/schema/migrate.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/log/log.h"
#include "storage/schema/migrations.h"
#include "storage/schema/user_version.h"

namespace quillmark::storage::schema {

namespace {

constexpr std::string_view kLogTarget = "quillmark_storage::schema";

Result<std::set<std::uint32_t>> applied_versions(Connection& conn) {
    std::set<std::uint32_t> applied;
    {
        Statement probe = QM_TRY(
            conn.prepare("SELECT name FROM sqlite_master WHERE type='table' AND name='schema_migrations'"));
        if (!QM_TRY(probe.step())) return applied;
    }
    Statement rows = QM_TRY(conn.prepare("SELECT version FROM schema_migrations ORDER BY version"));
    while (QM_TRY(rows.step())) {
        const std::int64_t version = QM_TRY(rows.column_int64(0));
        if (version < 0 || version > std::numeric_limits<std::uint32_t>::max())
            return storage_error(StorageError::Migration{
                0, SqliteFailure{SQLITE_RANGE, SQLITE_RANGE,
                                 fmt::format("integral value {} out of range at column 0", version)}});
        applied.insert(static_cast<std::uint32_t>(version));
    }
    return applied;
}

Result<void> record(Connection& conn, const Migration& m) {
    Statement stmt = QM_TRY(conn.prepare(
        "INSERT OR IGNORE INTO schema_migrations (version, name, applied_at) "
        "VALUES (?1, ?2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))"));
    QM_TRY(stmt.bind_all(m.version, m.name));
    QM_TRY(stmt.execute());
    return base::ok();
}

Result<void> run_one(Connection& conn, const Migration& m) {
    const bool caller_transaction = conn.in_transaction();
    auto outcome = m.run != nullptr ? m.run(conn) : conn.execute_batch(m.sql);
    if (outcome.ok()) return base::ok();
    // A text that failed part-way leaves its own transaction open; it is rolled back here so
    // the database stays at the previous migration even if the caller keeps the connection.
    // A transaction the caller had open is the caller's to end.
    if (!caller_transaction && conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
    SqliteFailure source = sqlite_failure_of(outcome.error()).value_or(SqliteFailure{SQLITE_ERROR, SQLITE_ERROR, {}});
    return storage_error(StorageError::Migration{m.version, std::move(source)});
}

} // namespace

Result<void> apply_migrations_through(Connection& conn, std::uint32_t target) {
    return apply_migrations_logged(conn, target, true);
}

Result<void> apply_migrations_logged(Connection& conn, std::uint32_t target, bool logged) {
    target = std::min(target, kSchemaVersion);
    QM_TRY(read_user_version_checked(conn));
    const std::set<std::uint32_t> applied = QM_TRY(applied_versions(conn));
    for (const Migration& m : migrations()) {
        if (m.version > target) break;
        if (applied.count(m.version) != 0) {
            base::log::debug(kLogTarget, "migration already applied", {{"version", std::to_string(m.version)}});
            continue;
        }
        if (logged)
            base::log::info(kLogTarget, "applying migration",
                            {{"version", std::to_string(m.version)}, {"name", std::string(m.name)}});
        QM_TRY(run_one(conn, m));
        QM_TRY(record(conn, m));
    }
    QM_TRY(conn.execute_batch(fmt::format("PRAGMA user_version = {};", target)));
    return base::ok();
}

Result<void> apply_migrations(Connection& conn) { return apply_migrations_through(conn, kSchemaVersion); }

} // namespace quillmark::storage::schema
