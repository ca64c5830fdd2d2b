// The unchanged files whose stored edges lean on a file that is gone, or on what an analysed file
// no longer declares.
#include "analyze/plugins/incremental_skip.h"

#include <functional>
#include <vector>

#include "analyze/plugins/incremental_lookup.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {

namespace {

// The files (by path) that anchor an edge from or to an entity of the file at ?1, with that entity.
constexpr std::string_view kAnchorsOfEdgesTouching =
    "SELECT f.source_file_path, t.id FROM entities t JOIN edges e ON e.to_id = t.id JOIN entities f ON f.id = "
    "e.source_file_id WHERE t.source_file_path = ?1 UNION SELECT f.source_file_path, t.id FROM entities t JOIN edges "
    "e ON e.from_id = t.id JOIN entities f ON f.id = e.source_file_id WHERE t.source_file_path = ?1";

// The files (by path) that import a module of the file at ?1.
constexpr std::string_view kImportersOf =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id = t.id AND e.kind = 'imports' JOIN entities f "
    "ON f.id = e.source_file_id WHERE t.source_file_path = ?1";

// The files (by path) that import a module below a module of the file at ?1: importing `a.b`
// runs the package `a` first, and `from . import b` asks the package's names first.
constexpr std::string_view kSubmoduleImportersOf =
    "SELECT f.source_file_path FROM entities t JOIN edges e ON e.to_id > t.id || '.' AND e.to_id < t.id || '/' AND "
    "e.kind = 'imports' JOIN entities f ON f.id = e.source_file_id WHERE t.source_file_path = ?1 AND t.kind = "
    "'module'";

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

} // namespace

base::Result<std::set<std::string>> reached(storage::Connection& conn, std::string_view sql,
                                            const std::set<std::string>& from, bool deep) {
    std::set<std::string> seen = from;
    std::vector<std::string> frontier(from.begin(), from.end());
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    while (!frontier.empty()) {
        const std::string path = std::move(frontier.back());
        frontier.pop_back();
        stmt->reset();
        QM_TRY(stmt->bind_text(1, path));
        while (QM_TRY(stmt->step())) {
            auto file = QM_TRY(stmt->column_opt_text(0));
            if (file && seen.insert(*file).second && deep) frontier.push_back(std::move(*file));
        }
    }
    for (const std::string& path : from) seen.erase(path);
    return seen;
}

std::set<std::string> or_every_file(base::Result<void> found, std::set<std::string> out,
                                    const std::set<std::string>& unchanged) {
    if (found.ok()) return out;
    base::log::warn("quillmark::analyze", "unchanged files analysed again: dependent lookup failed",
                    {{"error", found.error().joined(": ")}});
    return unchanged;
}

std::set<std::string> files_leaning_on(storage::Result<storage::Connection>& reader, const std::set<std::string>& gone,
                                       const std::set<std::string>& unchanged) {
    if (gone.empty() || unchanged.empty()) return {};
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        if (!reader.ok()) return reader.error();
        storage::Connection& conn = *reader;
        const auto every = [](std::string_view) { return true; };
        for (const std::string& path : gone) QM_TRY(add_anchors_of(conn, path, unchanged, every, out));
        // What a gone file's importers resolve through it (a package's re-exports, a star import)
        // changes for their own importers too: every file that imports, at any depth, a module of
        // a gone file.
        for (const std::string& path : QM_TRY(reached(conn, kImportersOf, gone, true)))
            if (unchanged.contains(path)) out.insert(path);
        // A package whose star imports reach what went can no longer vouch for its names: what is
        // imported below it resolves otherwise, and so do the files that name what those
        // importers hold (a call through an instance runs the overrides subclasses define).
        std::set<std::string> uncertain = QM_TRY(reached(conn, kStarImportersOf, gone, true));
        for (const std::string& path : QM_TRY(reached(conn, kSubmoduleImportersOf, uncertain, false)))
            uncertain.insert(path);
        for (const std::string& path : uncertain) {
            if (unchanged.contains(path)) out.insert(path);
            QM_TRY(add_anchors_of(conn, path, unchanged, every, out));
        }
        return base::ok();
    }();
    return or_every_file(std::move(found), std::move(out), unchanged);
}

std::set<std::string> files_naming_vanished(storage::Result<storage::Connection>& reader,
                                            const std::vector<std::string>& analysed,
                                            const std::set<std::string>& unchanged,
                                            const std::function<bool(std::string_view)>& still_yielded) {
    if (analysed.empty() || unchanged.empty()) return {};
    std::set<std::string> out;
    auto found = [&]() -> base::Result<void> {
        if (!reader.ok()) return reader.error();
        storage::Connection& conn = *reader;
        const auto vanished = [&](std::string_view id) { return !still_yielded(id); };
        for (const std::string& path : analysed) QM_TRY(add_anchors_of(conn, path, unchanged, vanished, out));
        return base::ok();
    }();
    return or_every_file(std::move(found), std::move(out), unchanged);
}

} // namespace quillmark::analyze::plugins
