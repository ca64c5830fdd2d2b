// The unchanged files whose stored edges lean on a file that is gone, or on what an analysed file
// no longer declares.
#include "analyze/plugins/incremental_skip.h"

#include <functional>
#include <vector>

#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

// The files (by path) that anchor an edge from or to an entity of the file at ?1, with that entity.
constexpr std::string_view kAnchorsOfEdgesTouching =
    "SELECT f.source_file_path, t.id FROM entities t JOIN edges e ON e.to_id = t.id JOIN entities f ON f.id = "
    "e.source_file_id WHERE t.source_file_path = ?1 UNION SELECT f.source_file_path, t.id FROM entities t JOIN edges "
    "e ON e.from_id = t.id JOIN entities f ON f.id = e.source_file_id WHERE t.source_file_path = ?1";

// The files (by path) that import a module of the file at ?1, or a module below one of its
// modules: importing `a.b` runs the package `a` first, and a name the package's own imports can
// no longer vouch for (a star import of a module that went) is no longer resolved through it.
constexpr std::string_view kImportersOf =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id = t.id AND e.kind = 'imports' JOIN entities f "
    "ON f.id = e.source_file_id WHERE t.source_file_path = ?1 UNION SELECT f.source_file_path FROM entities t JOIN "
    "edges e ON e.to_id > t.id || '.' AND e.to_id < t.id || '/' AND e.kind = 'imports' JOIN entities f ON f.id = "
    "e.source_file_id WHERE t.source_file_path = ?1 AND t.kind = 'module'";

// What a gone file's importers resolve through it (a package's re-exports, a star import) changes
// for their own importers too: every file that imports, at any depth, a module of a gone file.
// The files reached, the gone ones left out.
base::Result<std::set<std::string>> importers_of(storage::Connection& conn, const std::set<std::string>& gone) {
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
            if (importer && seen.insert(*importer).second) frontier.push_back(std::move(*importer));
        }
    }
    for (const std::string& path : gone) seen.erase(path);
    return seen;
}

// `named` tells whether the edge's entity of `path` counts (all of a gone file's do).
base::Result<void> add_anchors_of(storage::Connection& conn, const std::string& path,
                                  const std::set<std::string>& unchanged,
                                  const std::function<bool(std::string_view)>& named, std::set<std::string>& out) {
    auto stmt = QM_TRY(conn.prepare_cached(kAnchorsOfEdgesTouching));
    stmt->reset();
    QM_TRY(stmt->bind_text(1, path));
    while (QM_TRY(stmt->step())) {
        auto anchor = QM_TRY(stmt->column_opt_text(0));
        if (!anchor || !unchanged.contains(*anchor) || out.contains(*anchor)) continue;
        if (named(QM_TRY(stmt->column_text(1)))) out.insert(std::move(*anchor));
    }
    return base::ok();
}

// Without the lookup nothing can be skipped safely: every unchanged file goes again.
std::set<std::string> or_every_file(base::Result<void> found, std::set<std::string> out,
                                    const std::set<std::string>& unchanged) {
    if (found.ok()) return out;
    base::log::warn("quillmark::analyze", "unchanged files analysed again: dependent lookup failed",
                    {{"error", found.error().joined(": ")}});
    return unchanged;
}

} // namespace

std::set<std::string> files_leaning_on(const std::filesystem::path& index_path, const std::set<std::string>& gone,
                                       const std::set<std::string>& unchanged) {
    if (gone.empty() || unchanged.empty()) return {};
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        auto conn = QM_TRY(storage::Connection::open(index_path, storage::OpenMode::ReadOnly));
        const auto every = [](std::string_view) { return true; };
        for (const std::string& path : gone) QM_TRY(add_anchors_of(conn, path, unchanged, every, out));
        // What the importers resolve differently reaches the files that name their entities too
        // (a call through an instance runs the overrides that subclasses elsewhere define).
        for (const std::string& path : QM_TRY(importers_of(conn, gone))) {
            if (unchanged.contains(path)) out.insert(path);
            QM_TRY(add_anchors_of(conn, path, unchanged, every, out));
        }
        return base::ok();
    }();
    return or_every_file(std::move(found), std::move(out), unchanged);
}

std::set<std::string> files_naming_vanished(const std::filesystem::path& index_path,
                                            const std::vector<std::string>& analysed,
                                            const std::set<std::string>& unchanged,
                                            const std::function<bool(std::string_view)>& still_yielded) {
    if (analysed.empty() || unchanged.empty()) return {};
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        auto conn = QM_TRY(storage::Connection::open(index_path, storage::OpenMode::ReadOnly));
        const auto vanished = [&](std::string_view id) { return !still_yielded(id); };
        for (const std::string& path : analysed) QM_TRY(add_anchors_of(conn, path, unchanged, vanished, out));
        return base::ok();
    }();
    return or_every_file(std::move(found), std::move(out), unchanged);
}

} // namespace quillmark::analyze::plugins
