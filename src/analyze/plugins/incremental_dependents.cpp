// The unchanged files whose stored edges lean on a file that changed or is gone.
#include "analyze/plugins/incremental_skip.h"

#include "base/log/log.h"

namespace quillmark::analyze {

namespace {

// The files (by path) that anchor an edge from or to an entity of the file at ?1.
constexpr std::string_view kAnchorsOfEdgesTouching =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id = t.id JOIN entities f ON f.id = "
    "e.source_file_id WHERE t.source_file_path = ?1 UNION SELECT f.source_file_path FROM entities t JOIN edges e ON "
    "e.from_id = t.id JOIN entities f ON f.id = e.source_file_id WHERE t.source_file_path = ?1";

base::Result<void> add_anchors_of(storage::Connection& conn, const std::string& path,
                                  const std::set<std::string>& unchanged, std::set<std::string>& out) {
    auto stmt = QM_TRY(conn.prepare_cached(kAnchorsOfEdgesTouching));
    QM_TRY(stmt->bind_text(1, path));
    while (QM_TRY(stmt->step())) {
        auto anchor = QM_TRY(stmt->column_opt_text(0));
        if (anchor && unchanged.contains(*anchor)) out.insert(std::move(*anchor));
    }
    return base::ok();
}

} // namespace

std::set<std::string> files_leaning_on(const std::filesystem::path& index_path, const std::set<std::string>& moved,
                                       const std::set<std::string>& unchanged) {
    if (moved.empty() || unchanged.empty()) return {};
    auto conn = storage::Connection::open(index_path, storage::OpenMode::ReadOnly);
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        auto opened = QM_TRY(std::move(conn));
        for (const std::string& path : moved) QM_TRY(add_anchors_of(opened, path, unchanged, out));
        return base::ok();
    }();
    if (found.ok()) return out;
    // Without the lookup nothing can be skipped safely: every unchanged file goes again.
    base::log::warn("quillmark::analyze", "unchanged files analysed again: dependent lookup failed",
                    {{"error", found.error().joined(": ")}});
    return unchanged;
}

} // namespace quillmark::analyze
