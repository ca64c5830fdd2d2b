// The status lines a session starts with, from a read-only look at the index and the project
// snapshot the MCP status tools show.
#include "cli/hook/hook_status.h"

#include <sys/stat.h>

#include <chrono>
#include <string_view>

#include <fmt/format.h>

#include "agents/agent_file.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "config/store/store_paths.h"
#include "storage/sqlite/inspection_open.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::cli::hook {
namespace fs = std::filesystem;

namespace {

// A session start waits on no repository for long.
constexpr std::chrono::seconds kHookGitDeadline{3};

// Any kind of file but a regular one (a FIFO above all) would block SQLite's open.
enum class DbFile { Missing, Regular, Other };

// stat follows symbolic links, so a link to a regular file counts as Regular, and a dangling link
// as Missing. It only looks at the file and cannot block on a FIFO the way an open would.
DbFile db_file_kind(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return DbFile::Missing;
    return S_ISREG(st.st_mode) ? DbFile::Regular : DbFile::Other;
}

std::string fresh_line(const mcp::tools::status::ProjectSnapshot& s) {
    // Twelve characters identify the commit for a reader, and substr accepts a shorter text as it
    // is. Without a recorded commit, the comma goes too, leaving "(last analyzed T)".
    std::string commit = s.indexed_at_commit ? fmt::format(", commit {}", s.indexed_at_commit->substr(0, 12)) : "";
    return fmt::format("Index is fresh (last analyzed {}{}). Ask Quillmark before re-exploring the tree; see the "
                       "quillmark-workflow skill.",
                       s.last_analyzed_at.value_or("unknown"), commit);
}

void add_freshness_lines(std::vector<std::string>& lines, const std::string& r,
                         const mcp::tools::status::ProjectSnapshot& s) {
    const std::string& staleness = s.staleness;
    // The word comes from the snapshot and selects exactly one branch. A word not listed here
    // falls to the last one, which claims nothing about freshness, so a new state needs its own
    // branch to be explained.
    if (staleness == "never_analyzed") {
        lines.push_back(fmt::format("No analysis recorded yet. Run `quillmark analyze {}` to build the index.", r));
    } else if (staleness == "stale") {
        lines.push_back(fmt::format(
            "Index may be stale: source files changed since the last run. Run `quillmark analyze {}` to refresh.", r));
    } else if (staleness == "fresh") {
        // The one state that adds two lines: the good news is followed at once by its limit, so
        // that an agent does not take it to cover files the index has never seen.
        lines.push_back(fresh_line(s));
        lines.push_back("Caveat: \"fresh\" reflects already-indexed files only; it will NOT detect brand-new modules "
                        "in a not-yet-indexed directory. If you just added or moved source, run `quillmark analyze` "
                        "before relying on graph answers (e.g. \"what calls X\").");
    } else if (staleness == "stale_worktree") {
        lines.push_back(fmt::format(
            "Index does NOT reflect the working tree: untracked source files of already-indexed types are present "
            "(new modules not yet analyzed). Run `quillmark analyze {}` before relying on graph answers (e.g. "
            "\"what calls X\").",
            r));
    } else if (staleness == "no_source_paths") {
        lines.push_back(fmt::format("Index freshness not checked: no ingested entity has a recorded source path to "
                                    "compare against (last analyzed {}). The index is present and queryable.",
                                    s.last_analyzed_at.value_or("unknown")));
    } else {
        lines.push_back(fmt::format(
            "Index freshness unknown (a freshness check failed). If briefings look empty, run `quillmark analyze {}`.",
            r));
    }
}

} // namespace

void warn(std::string_view message, const std::string& error) {
    base::log::warn("quillmark::hook", message, {{"error", error}});
}

// Works from the cheapest question to the dearest: the kind of file, the open, a first read, then
// the snapshot. Each failure is logged here because the returned value carries at most a missing
// permission and not the error itself.
IndexProbe probe_index(const fs::path& root) {
    fs::path db = quillmark::config::store::database_path(root);
    DbFile kind = db_file_kind(db);
    // Answered before any open, so a project without an index leads to the advice to install and
    // not to an open error.
    if (kind == DbFile::Missing) return NoIndex{};
    if (kind == DbFile::Other) {
        warn("open .kest/quillmark/quillmark.db read-only failed", "not a regular file");
        return OpenFailed{};
    }
    auto conn = storage::open_for_inspection(db);
    if (!conn.ok()) {
        warn("open .kest/quillmark/quillmark.db read-only failed", conn.error().joined());
        // The permission is looked up only after the open has failed; an empty answer means that
        // the cause lies elsewhere.
        return OpenFailed{storage::missing_index_permission(db)};
    }
    // A writer holding the database must not keep the session waiting.
    (void)conn->execute_batch("PRAGMA busy_timeout = 1000");
    // SQLite opens lazily and may not read the file until the first query. This small read brings
    // out a corrupt or locked database here, where it becomes OpenFailed, and not in the middle of
    // the snapshot's queries. The number itself is not used.
    auto version = conn->query_int64("PRAGMA schema_version");
    if (!version.ok()) {
        warn("probe read of .kest/quillmark/quillmark.db failed", version.error().joined());
        return OpenFailed{storage::missing_index_permission(db)};
    }
    return mcp::tools::status::project_snapshot(*conn, agents::canonical_or_given(root), kHookGitDeadline);
}

// Turns a probe into text without touching the index, so a caller that already knows the outcome,
// such as session_lines_caught, can pass it directly. The failed and missing cases return early;
// only a usable snapshot reaches the counts.
std::vector<std::string> session_status_lines(const fs::path& root, const IndexProbe& probe) {
    const std::string r = base::display_path(root);
    std::vector<std::string> lines;
    if (const auto* failed = std::get_if<OpenFailed>(&probe)) {
        const std::string db = base::display_path(quillmark::config::store::database_path(root));
        // Kept apart from the general case below, whose advice includes removing the store. That
        // would throw away a sound index when only access is lacking.
        if (failed->missing_permission) {
            lines.push_back(fmt::format(
                "Quillmark: an index exists at {} but this user cannot open it: reading it needs {}, which this "
                "user lacks (SQLite keeps the index's -wal and -shm files beside it). Nothing needs removing: run as "
                "the user that owns the store, or grant that permission.",
                db, *failed->missing_permission));
            return lines;
        }
        lines.push_back(fmt::format(
            "Quillmark: an index exists at {} but could not be opened (it may be corrupt, locked by another process, "
            "or unreadable). Check permissions, ensure no other quillmark process holds it, or remove "
            ".kest/quillmark/ and re-run `quillmark install` + `quillmark analyze`. (Run with {}=warn for the open "
            "error.)",
            db, base::log::kLogFilterVariable));
        return lines;
    }
    const auto* snapshot = std::get_if<mcp::tools::status::ProjectSnapshot>(&probe);
    // NoIndex holds no snapshot and gives a null pointer here. A snapshot that reports no database
    // is treated alike, as both need the same two commands.
    if (snapshot == nullptr || !snapshot->db_present) {
        // The numbered {0} lets the one root fill all three places in the message.
        lines.push_back(fmt::format(
            "Quillmark: no index at {0}/.kest/quillmark/quillmark.db. Run `quillmark install --path {0}` then "
            "`quillmark analyze {0}`.",
            r));
        return lines;
    }
    lines.push_back(fmt::format("Quillmark index: {} entities (incl. {} subsystems), {} findings.",
                                snapshot->entity_count, snapshot->subsystem_count, snapshot->finding_count));
    // A degraded snapshot adds its warning but does not return: the counts stay visible and the
    // freshness advice still follows.
    if (snapshot->degraded)
        lines.push_back(fmt::format("Quillmark: ⚠ snapshot is degraded — at least one index query failed and the "
                                    "counts above may be incomplete. (Run with {}=warn for details.)",
                                    base::log::kLogFilterVariable));
    add_freshness_lines(lines, r, *snapshot);
    return lines;
}

// Exceptions pass through here; session_lines_caught is the variant that turns them into lines.
std::vector<std::string> session_lines(const fs::path& root) { return session_status_lines(root, probe_index(root)); }

} // namespace quillmark::cli::hook
