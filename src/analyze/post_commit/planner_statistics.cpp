#include "analyze/post_commit/planner_statistics.h"

#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::post_commit {
namespace {

// Rows read of each index: enough for the planner to tell a selective index from a broad one,
// while the pass stays far below the run's own cost on any index.
constexpr int kAnalysisLimit = 2000;

} // namespace

base::Result<void> refresh_planner_statistics(const std::filesystem::path& index_path) {
    // A write after the writer has gone: the index it committed must be there, never made anew.
    auto conn = QM_TRY(storage::Connection::open(index_path, storage::OpenMode::ReadWrite));
    // Every run rewrites rows of every table, so all of them are sampled again rather than only
    // those SQLite's own optimize would pick on a connection that has run no query.
    QM_TRY(conn.execute_batch("PRAGMA analysis_limit = " + std::to_string(kAnalysisLimit) + "; ANALYZE;"));
    return base::ok();
}

} // namespace quillmark::analyze::post_commit
