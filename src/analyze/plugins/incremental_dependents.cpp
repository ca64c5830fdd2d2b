// The unchanged files whose stored edges lean on a file that is gone.
#include "analyze/plugins/incremental_skip.h"

#include <vector>

#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

// The files (by path) that anchor an edge from or to an entity of the file at ?1.
constexpr std::string_view kAnchorsOfEdgesTouching =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id = t.id JOIN entities f ON f.id = "
    "e.source_file_id WHERE t.source_file_path = ?1 UNION SELECT f.source_file_path FROM entities t JOIN edges e ON "
    "e.from_id = t.id JOIN entities f ON f.id = e.source_file_id WHERE t.source_file_path = ?1";

// The files (by path) that import a module of the file at ?1.
constexpr std::string_view kImportersOf =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id = t.id AND e.kind = 'imports' JOIN entities f "
    "ON f.id = e.source_file_id WHERE t.source_file_path = ?1";

// What a gone file's importers resolve through it (a package's re-exports, a star import) changes
// for their own importers too: every file that imports, at any depth, a module of a gone file.
base::Result<void> add_importers_of(storage::Connection& conn, const std::set<std::string>& gone,
                                    const std::set<std::string>& unchanged, std::set<std::string>& out) {
    std::set<std::string> seen = gone;
    std::vector<std::string> frontier(gone.begin(), gone.end());
    auto stmt = QM_TRY(conn.prepare_cached(kImportersOf));
    while (!frontier.empty()) {
        const std::string path = std::move(frontier.back());
        frontier.pop_back();
        stmt->reset();
        QM_TRY(stmt->bind_text(1, path));
        while (QM_TRY(stmt->step())) {
            auto importer = QM_TRY(stmt->column_opt_text(0));
            if (!importer || !seen.insert(*importer).second) continue;
            if (unchanged.contains(*importer)) out.insert(*importer);
            frontier.push_back(std::move(*importer));
        }
    }
    return base::ok();
}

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

std::set<std::string> files_leaning_on(const std::filesystem::path& index_path, const std::set<std::string>& gone,
                                       const std::set<std::string>& unchanged) {
    if (gone.empty() || unchanged.empty()) return {};
    auto conn = storage::Connection::open(index_path, storage::OpenMode::ReadOnly);
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        auto opened = QM_TRY(std::move(conn));
        for (const std::string& path : gone) QM_TRY(add_anchors_of(opened, path, unchanged, out));
        QM_TRY(add_importers_of(opened, gone, unchanged, out));
        return base::ok();
    }();
    if (found.ok()) return out;
    // Without the lookup nothing can be skipped safely: every unchanged file goes again.
    base::log::warn("quillmark::analyze", "unchanged files analysed again: dependent lookup failed",
                    {{"error", found.error().joined(": ")}});
    return unchanged;
}

} // namespace quillmark::analyze::plugins
