// The temporary map from a source file to the entities its anchored edges start from, its
// triggers and its use by the replacement of one file's anchored edges.
#include "storage/writer/cmd/anchored_edge_map.h"

#include <fmt/format.h>

#include <string>

#include "storage/writer/writer_contract.h"

namespace quillmark::storage::writer {

namespace {

// "'calls', 'references', ..." for an IN list.
std::string anchored_kind_list() {
    std::string list;
    for (std::string_view kind : kAnchoredEdgeKinds) {
        if (!list.empty()) list += ", ";
        list += fmt::format("'{}'", kind);
    }
    return list;
}

// "(new.kind = 'calls' OR new.kind = 'references' OR ...)": a list of constants of more than two
// terms after IN is built as a temporary b-tree each time the trigger fires, once per edge
// written; the comparisons give the same answer without it.
std::string new_kind_is_anchored() {
    std::string test;
    for (std::string_view kind : kAnchoredEdgeKinds) {
        test += test.empty() ? "(" : " OR ";
        test += fmt::format("new.kind = '{}'", kind);
    }
    return test + ")";
}

// Trigger bodies may not name a schema; in a temporary trigger the plain name is the
// temporary table. A key already recorded is left alone by an upsert's DO NOTHING, which holds
// whatever conflict policy the statement firing the trigger has (an upsert's update fires it
// under ABORT, which would override OR IGNORE), and which, unlike an INSERT ... SELECT reading
// the table it writes, needs no temporary table filled and dropped at every edge.
std::string install_sql() {
    const std::string record =
        "WHEN new.source_file_id IS NOT NULL AND " + new_kind_is_anchored() +
        " BEGIN INSERT INTO writer_anchored_sources (source_file_id, from_id) VALUES (new.source_file_id, "
        "new.from_id) ON CONFLICT DO NOTHING; END;";
    return "CREATE TEMP TABLE IF NOT EXISTS writer_anchored_sources (source_file_id TEXT NOT NULL, "
           "from_id TEXT NOT NULL, PRIMARY KEY (source_file_id, from_id)) WITHOUT ROWID;"
           "CREATE TEMP TABLE IF NOT EXISTS writer_anchored_filled (data_version INTEGER NOT NULL);"
           "CREATE TEMP TRIGGER IF NOT EXISTS writer_anchored_edge_inserted AFTER INSERT ON main.edges " +
           record + "CREATE TEMP TRIGGER IF NOT EXISTS writer_anchored_edge_updated AFTER UPDATE ON main.edges " +
           record;
}

const std::string& fill_sql() {
    static const std::string sql =
        "INSERT OR IGNORE INTO temp.writer_anchored_sources (source_file_id, from_id) SELECT "
        "source_file_id, from_id FROM main.edges WHERE kind IN (" +
        anchored_kind_list() + ") AND source_file_id IS NOT NULL";
    return sql;
}

constexpr std::string_view kFilledVersion = "SELECT data_version FROM temp.writer_anchored_filled";
// Each (kind, from_id) of the list and the subquery is one search of the edges' primary key.
const std::string& delete_edges_sql() {
    static const std::string sql = "DELETE FROM main.edges WHERE source_file_id = ?1 AND kind IN (" +
                                   anchored_kind_list() +
                                   ") AND from_id IN (SELECT from_id FROM temp.writer_anchored_sources WHERE "
                                   "source_file_id = ?1)";
    return sql;
}
constexpr std::string_view kDeleteKeys = "DELETE FROM temp.writer_anchored_sources WHERE source_file_id = ?1";

// The map is current when it was filled while the index stood at this connection's present
// data_version: since then only this connection, through the triggers, has changed it.
Result<void> fill_unless_current(Connection& conn) {
    std::int64_t version = 0;
    {
        auto current = QM_TRY(conn.prepare_cached("PRAGMA data_version"));
        if (QM_TRY(current->step())) version = QM_TRY(current->column_int64(0));
    }
    {
        auto filled = QM_TRY(conn.prepare_cached(kFilledVersion));
        if (QM_TRY(filled->step()) && QM_TRY(filled->column_int64(0)) == version) return base::ok();
    }
    QM_TRY(conn.execute_batch("DELETE FROM temp.writer_anchored_sources; DELETE FROM temp.writer_anchored_filled;"));
    auto fill = QM_TRY(conn.prepare_cached(fill_sql()));
    QM_TRY(fill->execute());
    auto mark = QM_TRY(conn.prepare_cached("INSERT INTO temp.writer_anchored_filled (data_version) VALUES (?1)"));
    QM_TRY(mark->bind_int64(1, version));
    QM_TRY(mark->execute());
    return base::ok();
}

} // namespace

// The temporary database holds only what this connection can rebuild from the index, so its
// rollback journal need not be a file.
Result<void> install_anchored_edge_map(Connection& conn) {
    QM_TRY(conn.query_text("PRAGMA temp.journal_mode = MEMORY"));
    return conn.execute_batch(install_sql());
}

Result<void> delete_anchored_edges(Connection& conn, std::string_view source_file_id) {
    QM_TRY(fill_unless_current(conn));
    {
        auto edges = QM_TRY(conn.prepare_cached(delete_edges_sql()));
        QM_TRY(edges->bind_text(1, source_file_id));
        QM_TRY(edges->execute());
    }
    auto keys = QM_TRY(conn.prepare_cached(kDeleteKeys));
    QM_TRY(keys->bind_text(1, source_file_id));
    QM_TRY(keys->execute());
    return base::ok();
}

} // namespace quillmark::storage::writer
