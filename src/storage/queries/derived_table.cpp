// The version bookkeeping of the derived tables: each remembers the index version it was built
// for in a state table of its own.
#include "storage/queries/derived_table.h"

#include <sqlite3.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "storage/sqlite/index_version.h"

namespace quillmark::storage::query {

namespace {

// The built flag is false when the version was only noted and the derived table was not filled for
// it.
struct Stored {
    IndexVersion version;
    bool built;
};

// Gives nothing both when the state table does not exist yet and when it holds no row. The
// existence check has to come first, because SQLite refuses to prepare a SELECT on a missing
// table, which would end here as an error.
Result<std::optional<Stored>> stored_state(Connection& conn, const DerivedTable& table) {
    {
        auto exists = QM_TRY(conn.prepare_cached(table.state_exists_sql));
        if (!QM_TRY(exists->step()) || QM_TRY(exists->column_int64(0)) == 0) return std::optional<Stored>{};
    }
    auto stmt = QM_TRY(conn.prepare_cached(table.state_read_sql));
    if (!QM_TRY(stmt->step())) return std::optional<Stored>{};
    const IndexVersion version{QM_TRY(stmt->column_int64(0)), QM_TRY(stmt->column_int64(1))};
    return std::optional<Stored>{Stored{version, QM_TRY(stmt->column_int64(2)) != 0}};
}

// The reset also empties the state table, so the row that record_state inserts afterwards is the
// only one in it.
Result<void> create(Connection& conn, const DerivedTable& table) {
    QM_TRY(conn.execute_batch(table.create_sql));
    return conn.execute_batch(table.state_reset_sql);
}

Result<void> record_state(Connection& conn, const DerivedTable& table, const IndexVersion& version, bool built) {
    auto state = QM_TRY(conn.prepare_cached(table.state_insert_sql));
    QM_TRY(state->bind_all(version.data_version, version.own_changes, built ? 1 : 0));
    QM_TRY(state->execute());
    return base::ok();
}

Result<void> write(Connection& conn, const DerivedTable& table, const IndexVersion& version, bool build) {
    QM_TRY(create(conn, table));
    if (build) QM_TRY(table.fill(conn));
    return record_state(conn, table, version, build);
}

} // namespace

// SQL parameters cannot stand for table names, so the state table's name is formatted in here and
// must be a plain identifier. The temp. prefix keeps a table of the same name in the main database
// out of play.
DerivedTable::DerivedTable(std::string_view state_table, std::string_view create, Result<void> (*fill_table)(Connection&))
    : create_sql(create),
      fill(fill_table),
      state_exists_sql(
          fmt::format("SELECT count(*) FROM temp.sqlite_master WHERE type = 'table' AND name = '{}'", state_table)),
      state_read_sql(fmt::format("SELECT data_version, total_changes, built FROM temp.{}", state_table)),
      state_reset_sql(fmt::format("CREATE TEMP TABLE IF NOT EXISTS {0} (data_version INTEGER NOT NULL, "
                                  "total_changes INTEGER NOT NULL, built INTEGER NOT NULL); DELETE FROM temp.{0};",
                                  state_table)),
      state_insert_sql(
          fmt::format("INSERT INTO temp.{} (data_version, total_changes, built) VALUES (?1, ?2, ?3)", state_table)) {}

// A table is filled no sooner than the second call in a row that sees the same version. Starting
// from nothing, the first call records the version with built = 0 and returns false, the second
// fills the table and returns true if the version still holds, and the third returns at once.
Result<bool> refresh_derived_table(Connection& conn, const DerivedTable& table) {
    const IndexVersion now = QM_TRY(index_version(conn));
    const auto stored = QM_TRY(stored_state(conn, table));
    const bool unchanged = stored && stored->version == now;
    if (unchanged && stored->built) return true;
    QM_TRY(conn.execute_batch("SAVEPOINT qm_derived_table;"));
    const std::int64_t before = sqlite3_total_changes64(conn.raw());
    // Unchanged since the last call: build now. Changed: only note the version seen.
    auto written = write(conn, table, now, unchanged);
    if (!written.ok()) {
        // Nothing half-built stays behind; the caller searches the index instead.
        (void)conn.execute_batch("ROLLBACK TO qm_derived_table; RELEASE qm_derived_table;");
        // SQLite does not lower its total change counter on a rollback, so the failed path has to
        // add its row changes too.
        conn.derived_table_changes() += sqlite3_total_changes64(conn.raw()) - before;
        return false;
    }
    conn.derived_table_changes() += sqlite3_total_changes64(conn.raw()) - before;
    QM_TRY(conn.execute_batch("RELEASE qm_derived_table;"));
    // The answer comes from the state as now stored, so a call that only noted the version returns
    // false.
    const auto after = QM_TRY(stored_state(conn, table));
    return after && after->built && after->version == QM_TRY(index_version(conn));
}

} // namespace quillmark::storage::query
