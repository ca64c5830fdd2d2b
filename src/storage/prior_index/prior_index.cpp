// Reading the prior-index snapshot three ways and replacing it whole.
#include "storage/prior_index/prior_index.h"

namespace quillmark::storage::prior_index {

namespace {

constexpr std::string_view kLoad = "SELECT locator, body_hash, signature FROM sei_prior_index";
constexpr std::string_view kLocatorsByPath =
    "SELECT e.source_file_path, p.locator FROM sei_prior_index p JOIN entities e ON e.id = p.locator WHERE "
    "e.source_file_path IS NOT NULL";
// A path can have many entities, each with its own body hash. The filter on the core file entity
// keeps the others from supplying the hash of the path.
constexpr std::string_view kFileHashesByPath =
    "SELECT e.source_file_path, p.body_hash FROM sei_prior_index p JOIN entities e ON e.id = p.locator WHERE "
    "e.plugin_id = 'core' AND e.kind = 'file' AND e.source_file_path IS NOT NULL";
constexpr std::string_view kClear = "DELETE FROM sei_prior_index";
constexpr std::string_view kAnyRow = "SELECT EXISTS (SELECT 1 FROM sei_prior_index)";
// The locators are found through the paths that `entities` holds at that moment, so this has to
// run before those rows are deleted or given another path.
constexpr std::string_view kForgetFile =
    "DELETE FROM sei_prior_index WHERE locator IN (SELECT id FROM entities WHERE source_file_path = ?1)";
// If the entries name a locator twice, the later one overwrites the earlier instead of failing the
// whole replacement.
constexpr std::string_view kInsert =
    "INSERT INTO sei_prior_index (locator, body_hash, signature, recorded_at) VALUES (?1, ?2, ?3, ?4) ON "
    "CONFLICT(locator) DO UPDATE SET body_hash   = excluded.body_hash, signature   = excluded.signature, "
    "recorded_at = excluded.recorded_at";

Result<void> run(Connection& conn, std::string_view sql) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(stmt->execute());
    return base::ok();
}

// Opens no transaction of its own. Outside one, the clearing and each insert would commit
// separately, and a failure midway would leave a partial snapshot.
Result<void> write_entries(Connection& conn, std::span<const PriorIndexEntry> entries, std::string_view recorded_at) {
    QM_TRY(clear_prior_index(conn));
    auto stmt = QM_TRY(conn.prepare_cached(kInsert));
    for (const PriorIndexEntry& entry : entries) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
        // pass resets before it binds.
        stmt->reset();
        QM_TRY(stmt->bind_all(entry.locator, entry.body_hash, entry.signature, recorded_at));
        QM_TRY(stmt->execute());
    }
    return base::ok();
}

} // namespace

Result<std::map<std::string, PriorIndexValue>> load_prior_index(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kLoad));
    std::map<std::string, PriorIndexValue> out;
    while (QM_TRY(stmt->step())) {
        std::string locator = QM_TRY(stmt->column_text(0));
        PriorIndexValue value;
        value.body_hash = QM_TRY(stmt->column_text(1));
        value.signature = QM_TRY(stmt->column_opt_text(2));
        out.insert_or_assign(std::move(locator), std::move(value));
    }
    return out;
}

Result<std::map<std::string, std::vector<std::string>>> prior_locators_by_path(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kLocatorsByPath));
    std::map<std::string, std::vector<std::string>> out;
    while (QM_TRY(stmt->step())) {
        std::string path = QM_TRY(stmt->column_text(0));
        // The first locator of a path creates its list. Paths come out sorted by the map, but the
        // locators within a list follow the order of the query, which sets none.
        out[std::move(path)].push_back(QM_TRY(stmt->column_text(1)));
    }
    return out;
}

Result<std::map<std::string, std::string>> prior_file_hashes_by_path(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kFileHashesByPath));
    std::map<std::string, std::string> out;
    while (QM_TRY(stmt->step())) {
        std::string path = QM_TRY(stmt->column_text(0));
        std::string hash = QM_TRY(stmt->column_text(1));
        out.insert_or_assign(std::move(path), std::move(hash));
    }
    return out;
}

// EXISTS yields one row holding 0 or 1 even for an empty table, so there is always a value to
// read.
Result<bool> prior_index_has_rows(Connection& conn) { return QM_TRY(conn.query_int64(kAnyRow)) != 0; }

// Must be called outside a transaction: SQLite doesn't nest BEGIN, so inside one the first
// statement fails and the error is returned with nothing changed.
Result<void> replace_prior_index(Connection& conn, std::span<const PriorIndexEntry> entries,
                                 std::string_view recorded_at) {
    QM_TRY(run(conn, "BEGIN DEFERRED"));
    auto written = write_entries(conn, entries, recorded_at);
    if (written.ok()) written = run(conn, "COMMIT");
    // This also covers a failed COMMIT, which can leave the transaction open. SQLite ends the
    // transaction itself on some errors, hence the check first. The result of the rollback is
    // dropped so that the caller gets the original error.
    if (!written.ok() && conn.in_transaction()) (void)run(conn, "ROLLBACK");
    return written;
}

Result<void> clear_prior_index(Connection& conn) { return run(conn, kClear); }

Result<void> forget_prior_files(Connection& conn, std::span<const std::string> source_file_paths) {
    if (source_file_paths.empty()) return base::ok();
    // One cheap query spares a lookup in `entities` for every path when there is nothing to
    // forget, as before a first successful run.
    if (!QM_TRY(prior_index_has_rows(conn))) return base::ok();
    auto stmt = QM_TRY(conn.prepare_cached(kForgetFile));
    for (const std::string& path : source_file_paths) {
        stmt->reset();
        QM_TRY(stmt->bind_text(1, path));
        QM_TRY(stmt->execute());
    }
    return base::ok();
}

} // namespace quillmark::storage::prior_index
