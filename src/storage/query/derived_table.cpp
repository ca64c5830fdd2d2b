// The version bookkeeping of the derived tables: each remembers the index version it was built
// for in a state table of its own.
#include "storage/query/derived_table.h"

#include <sqlite3.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "storage/query/query_support.h"
#include "storage/sqlite/index_version.h"

namespace quillmark::storage::query {

namespace {

// A row with built false means the version was seen once but the table was left empty.
struct Stored {
    std::string version;
    bool built;
};

// Gives nothing both when the state table does not exist yet and when it holds no row;
// refresh_derived_table treats either as a version never seen.
Result<std::optional<Stored>> stored_state(Connection& conn, const DerivedTable& table) {
    {
        // Asked first because SQLite refuses to prepare a SELECT on a missing table, rather than
        // returning no rows.
        auto exists = QM_TRY(conn.prepare_cached(table.state_exists_sql));
        if (!QM_TRY(exists->step()) || QM_TRY(exists->column_int64(0)) == 0) return std::optional<Stored>{};
    }
    auto stmt = QM_TRY(conn.prepare_cached(table.state_read_sql));
    if (!QM_TRY(stmt->step())) return std::optional<Stored>{};
    std::string version = QM_TRY(stmt->column_text(0));
    return std::optional<Stored>{Stored{std::move(version), QM_TRY(stmt->column_int64(1)) != 0}};
}

// Both scripts also empty their tables, so the single insert of record_state leaves exactly one
// state row.
Result<void> create(Connection& conn, const DerivedTable& table) {
    QM_TRY(conn.execute_batch(table.create_sql));
    return conn.execute_batch(table.state_reset_sql);
}

Result<void> record_state(Connection& conn, const DerivedTable& table, const std::string& version, bool built) {
    auto state = QM_TRY(conn.prepare_cached(table.state_insert_sql));
    QM_TRY(state->bind_all(version, built ? 1 : 0));
    QM_TRY(state->execute());
    return base::ok();
}

Result<void> write(Connection& conn, const DerivedTable& table, const std::string& version, bool build) {
    QM_TRY(create(conn, table));
    if (build) QM_TRY(table.fill(conn));
    return record_state(conn, table, version, build);
}

} // namespace

Result<std::optional<std::string>> any_change_version(Connection& conn) {
    const IndexVersion version = QM_TRY(index_version(conn));
    return std::optional<std::string>(fmt::format("{}:{}", version.data_version, version.own_changes));
}

Result<std::string> latest_run_version(Connection& conn) {
    // Over every row, not the latest alone: `--resume` reopens an older run, and its rows then
    // change under a latest row that stays as it was.
    auto runs = QM_TRY(conn.prepare_cached(
        "SELECT count(*), max(rowid), coalesce(sum(status = 'running'), 0), max(completed_at) FROM runs"));
    // An aggregate without GROUP BY yields one row even for an empty table, so it is the zero
    // count that shows there are no runs.
    if (!QM_TRY(runs->step()) || QM_TRY(runs->column_int64(0)) == 0) return std::string("none");
    const std::int64_t latest = QM_TRY(runs->column_int64(1));
    const std::int64_t running = QM_TRY(runs->column_int64(2));
    // With latest row 3, nothing running and latest end T this is "3:0:T"; reopening run 2 makes
    // it "3:1:T" followed by the data version.
    std::string version = fmt::format("{}:{}:{}", latest, running, QM_TRY(read_opt_text(*runs, 3)).value_or(""));
    if (running > 0) version += fmt::format(":{}", QM_TRY(index_version(conn)).data_version);
    return version;
}

std::int64_t own_index_writes(Connection& conn) {
    // SQLite's counter also includes rows written to temp tables. With 120 changes in total, 100
    // of them from filling derived tables, the result is 20, so a build does not look like a
    // change to the index.
    return sqlite3_total_changes64(conn.raw()) - conn.derived_table_changes();
}

// The state table's name is pasted into the SQL because identifiers cannot be bound, so it must be
// a plain name. `create_sql` stays a view, so its text must outlive this object.
DerivedTable::DerivedTable(std::string_view state_table, std::string_view create, Result<void> (*fill_table)(Connection&),
                           DerivedVersion version_of)
    : create_sql(create),
      fill(fill_table),
      version(version_of),
      state_exists_sql(
          fmt::format("SELECT count(*) FROM temp.sqlite_master WHERE type = 'table' AND name = '{}'", state_table)),
      state_read_sql(fmt::format("SELECT version, built FROM temp.{}", state_table)),
      state_reset_sql(fmt::format("CREATE TEMP TABLE IF NOT EXISTS {0} (version TEXT NOT NULL, built INTEGER NOT "
                                  "NULL); DELETE FROM temp.{0};",
                                  state_table)),
      state_insert_sql(fmt::format("INSERT INTO temp.{} (version, built) VALUES (?1, ?2)", state_table)) {}

// Takes two calls at one version to build. The first call at version A stores (A, not built) and
// returns false; the second fills the table and returns true; later ones return early. A call at
// version B empties the table and starts over.
Result<bool> refresh_derived_table(Connection& conn, const DerivedTable& table) {
    const std::optional<std::string> seen = QM_TRY(table.version(conn));
    if (!seen) return false;
    const std::string& now = *seen;
    const auto stored = QM_TRY(stored_state(conn, table));
    const bool unchanged = stored && stored->version == now;
    if (unchanged && stored->built) return true;
    // Makes creating, filling and recording one unit, and unlike BEGIN it also works inside a
    // transaction already open.
    QM_TRY(conn.execute_batch("SAVEPOINT qm_derived_table;"));
    const std::int64_t before = sqlite3_total_changes64(conn.raw());
    // Unchanged since the last call: build now. Changed: only note the version seen.
    auto written = write(conn, table, now, unchanged);
    if (!written.ok()) {
        // Nothing half-built stays behind; the caller searches the index instead.
        (void)conn.execute_batch("ROLLBACK TO qm_derived_table; RELEASE qm_derived_table;");
        // Rolling back does not lower SQLite's change counter, so the rows of the failed attempt
        // are charged as well.
        conn.derived_table_changes() += sqlite3_total_changes64(conn.raw()) - before;
        return false;
    }
    // Must precede the version check below: a version built on own_index_writes would otherwise
    // include this build's rows and not match the one just stored.
    conn.derived_table_changes() += sqlite3_total_changes64(conn.raw()) - before;
    QM_TRY(conn.execute_batch("RELEASE qm_derived_table;"));
    // Compared afresh because the index may have changed during the fill, in which case the table
    // is not used. After a call that only noted the version, built is false and so is the result.
    const auto after = QM_TRY(stored_state(conn, table));
    const std::optional<std::string> still = QM_TRY(table.version(conn));
    return after && after->built && still && after->version == *still;
}

} // namespace quillmark::storage::query
