#include "analyze/post_commit/planner_statistics.h"

#include "analyze/post_commit/post_commit_connection.h"

namespace quillmark::analyze::post_commit {
namespace {

// Rows read of each index: enough for the planner to tell a selective index from a broad one,
// while the pass stays far below the run's own cost on any index.
constexpr int kAnalysisLimit = 2000;

} // namespace

base::Result<void> refresh_planner_statistics(const std::filesystem::path& index_path) {
    auto conn = QM_TRY(open_post_commit_connection(index_path));
    // Every run rewrites rows of every table, so all of them are sampled again rather than only
    // those SQLite's own optimize would pick on a connection that has run no query.
    QM_TRY(conn.execute_batch("PRAGMA analysis_limit = " + std::to_string(kAnalysisLimit) + "; ANALYZE;"));
    return base::ok();
}

} // namespace quillmark::analyze::post_commit
