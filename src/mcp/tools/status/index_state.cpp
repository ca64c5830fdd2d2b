/*
 * Loads from the index database what the freshness verdict compares the project against: the
 * latest completed run and the distinct source paths. Both loaders go through one reader, which
 * differs only in how it fetches the paths, and each keeps its result by way of storage::memoised.
 * The two reads treat errors differently: a failed run read is recorded in the state and the load
 * goes on, while a failed path read ends the load. That recorded flag then decides whether the
 * state may be kept.
 */
#include "mcp/tools/status/index_state.h"

#include "mcp/tools/status/git_probe.h"
#include "storage/query/distinct_scan.h"
#include "storage/sqlite/index_version.h"

namespace quillmark::mcp::tools::status {
namespace {

constexpr const char* kResolutionKeys[] = {
    "dropped_edges_total",         "imports_skipped_external_total", "references_skipped_external_total",
    "references_skipped_cap_total", "unresolved_call_sites_total",   "unresolved_reference_sites_total",
};

// Seeking from one path to the next in the source-path index reads each distinct path once,
// however many entities carry it.
constexpr std::string_view kFirstPathSql =
    "SELECT source_file_path FROM entities WHERE source_file_path IS NOT NULL ORDER BY source_file_path LIMIT 1";
// The comparison is strict, so each step moves past the path just read; with `>=` the scan would
// find the same path again. NULL paths need no filter here, because a comparison with NULL is not
// true in SQL.
constexpr std::string_view kNextPathSql =
    "SELECT source_file_path FROM entities WHERE source_file_path > ?1 ORDER BY source_file_path LIMIT 1";
// The same filter and order as the seeking pair, so `files` has the same content and order
// whichever way it was read.
constexpr std::string_view kPathCountsSql =
    "SELECT source_file_path, COUNT(*) FROM entities WHERE source_file_path IS NOT NULL GROUP BY source_file_path "
    "ORDER BY source_file_path";

base::Json optional_text(const std::optional<std::string>& value) { return base::optional_json(value); }

// No row is no completed run; so is a failed read, which is also noted.
std::optional<CompletedRunRow> latest_completed_run(storage::Connection& conn, bool& failed) {
    auto stmt = conn.prepare_cached(kCompletedRunSql);
    if (!stmt.ok()) {
        failed = true;
        return std::nullopt;
    }
    auto row = completed_run_row(**stmt);
    if (!row.ok()) {
        // A statement that ran and found no row is an ordinary answer and leaves the flag false; a
        // failed step or a column of the wrong type sets it.
        failed = row.error().find<NoCompletedRunRow>() == nullptr;
        return std::nullopt;
    }
    return std::move(row).value();
}

// Called only when a completed run was found; otherwise these fields keep their empty defaults,
// and the absent `analyzed_at` is what marks the index as not analyzed.
void apply_run(IndexState& state, const CompletedRunRow& run) {
    state.latest_run = base::Json{{"analyzed_at_commit", optional_text(run.analyzed_at_commit)},
                                  {"completed_at", optional_text(run.completed_at)},
                                  {"id", run.id},
                                  {"started_at", run.started_at},
                                  {"status", run.status}};
    state.analyzed_at = run.completed_at;
    state.analyzed_commit = run.analyzed_at_commit;
    auto stats = base::parse_json(run.stats);
    base::Json resolution = base::Json::object();
    for (const char* key : kResolutionKeys) {
        // Stats that do not parse or are not an object are no error. All six keys are written
        // regardless, so stats holding just `unresolved_call_sites_total` of 3 give that 3 and
        // five nulls. The tests run left to right, so the value is fetched only for a key that
        // exists.
        const bool present = stats.ok() && stats->is_object() && stats->contains(key);
        resolution[key] = present ? stats->at(key) : base::Json(nullptr);
    }
    state.plugin_resolution = std::move(resolution);
}

base::Result<void> read_paths_with_counts(storage::Connection& conn, IndexState& state) {
    auto stmt = QM_TRY(conn.prepare_cached(kPathCountsSql));
    while (QM_TRY(stmt->step())) {
        std::string path = QM_TRY(stmt->column_text(0));
        const std::int64_t count = QM_TRY(stmt->column_int64(1));
        // The map copies the path before the next line moves it into `files`; in the other order
        // the map would be keyed by a moved-from string.
        state.entity_counts.emplace(path, count);
        state.files.push_back(std::move(path));
    }
    return {};
}

base::Result<IndexState> read_index_state(storage::Connection& conn, bool with_counts) {
    IndexState state;
    if (auto run = latest_completed_run(conn, state.run_read_failed)) apply_run(state, *run);
    if (with_counts) {
        QM_TRY(read_paths_with_counts(conn, state));
    } else {
        state.files = QM_TRY(storage::query::distinct_ascending(conn, kFirstPathSql, kNextPathSql));
    }
    // A set, so many files share one entry: "src/a.cpp" and "src/b.cpp" add "cpp" once, and
    // "Makefile" adds nothing.
    for (const auto& path : state.files)
        if (auto ext = path_extension(path)) state.extensions.emplace(*ext);
    return state;
}

// Its own type, so its copy is kept beside load_index_state's.
struct CountedIndexState {
    IndexState state;
};

// An index without a completed run is a valid state and is kept; one whose run read failed is not,
// so the next load tries again.
bool worth_keeping(const IndexState& state) { return !state.run_read_failed; }

} // namespace

// Column numbers follow the SELECT list of kCompletedRunSql; change both together.
base::Result<CompletedRunRow> completed_run_row(storage::Statement& stmt) {
    if (!QM_TRY(stmt.step())) return base::Error::typed(NoCompletedRunRow{});
    CompletedRunRow row;
    row.id = QM_TRY(stmt.column_text(0));
    row.started_at = QM_TRY(stmt.column_text(1));
    row.completed_at = QM_TRY(stmt.column_opt_text(2));
    row.status = QM_TRY(stmt.column_text(3));
    row.stats = QM_TRY(stmt.column_text(4));
    row.analyzed_at_commit = QM_TRY(stmt.column_opt_text(5));
    return row;
}

base::Result<std::shared_ptr<const IndexState>> load_index_state(storage::Connection& conn) {
    return storage::memoised<IndexState>(
        conn, [](storage::Connection& c) { return read_index_state(c, false); }, worth_keeping);
}

base::Result<std::shared_ptr<const IndexState>> load_index_state_with_counts(storage::Connection& conn) {
    auto counted = QM_TRY(storage::memoised<CountedIndexState>(
        conn,
        [](storage::Connection& c) -> base::Result<CountedIndexState> {
            return CountedIndexState{QM_TRY(read_index_state(c, true))};
        },
        [](const CountedIndexState& c) { return worth_keeping(c.state); }));
    // Points at the inner state but shares ownership of the whole counted object, so that object
    // lives as long as a caller holds the result, and the state is not copied.
    return std::shared_ptr<const IndexState>(counted, &counted->state);
}

} // namespace quillmark::mcp::tools::status
