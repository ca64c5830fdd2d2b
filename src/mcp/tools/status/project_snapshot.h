// The project snapshot: the index's counts, its last analysis and the staleness the freshness
// verdict gives, shown by the status tools, entity_at, the orientation pack and the context
// resource side by side with their own answers. Reading it never fails: what cannot be read
// becomes a default and marks the snapshot degraded.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "config/git/git_command.h"
#include "mcp/tools/status/index_state.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::status {

enum class IndexFreshness { NeverAnalyzed, Stale, Fresh, StaleWorktree, NoSourcePaths, Unknown };

// "never_analyzed", "stale", "fresh", "stale_worktree", "no_source_paths", "unknown".
std::string_view freshness_text(IndexFreshness freshness);

// Default-constructed it is the snapshot of a project without an index database.
struct ProjectSnapshot {
    bool db_present = false;
    std::int64_t entity_count = 0;
    std::int64_t subsystem_count = 0;
    std::int64_t finding_count = 0;
    std::string staleness = "never_analyzed"; // the wire name of an IndexFreshness
    std::optional<std::string> last_analyzed_at;
    std::optional<std::string> indexed_at_commit;
    std::optional<bool> worktree_dirty;
    bool degraded = false;
    bool scan_truncated = false;
};

// What the snapshot takes from the index, read on a connection (and kept with it while the
// index is unchanged); the git commands and file stats come after, without one.
struct SnapshotInputs {
    std::int64_t entity_count = 0;
    std::int64_t subsystem_count = 0;
    std::int64_t finding_count = 0;
    bool counts_degraded = false;
    std::shared_ptr<const tools::status::IndexState> state; // null: the index state could not be read
};

// The three row counts are read only when `with_counts`; else they stay 0.
SnapshotInputs snapshot_inputs(storage::Connection& conn, bool with_counts);
// Runs git and the file stats and maps the verdict to the staleness.
// Each git command is killed at `git_deadline`.
ProjectSnapshot finish_snapshot(const SnapshotInputs& inputs, const std::filesystem::path& project_root,
                                std::chrono::milliseconds git_deadline = config::git::kGitDeadline);
// The same through the project's kept verdict (tools::status::FreshnessCache), for a long-lived
// session: git and the stats run again only for what changed.
ProjectSnapshot finish_kept_snapshot(const SnapshotInputs& inputs, const std::filesystem::path& project_root);

// Both steps on the caller's connection, for a caller that holds one of its own.
ProjectSnapshot project_snapshot(storage::Connection& conn, const std::filesystem::path& project_root,
                                 std::chrono::milliseconds git_deadline = config::git::kGitDeadline);
// The same without the three row counts (left 0), for the answers that show only freshness,
// through the project's kept verdict.
ProjectSnapshot project_freshness(storage::Connection& conn, const std::filesystem::path& project_root);

// A tool's own read and the snapshot taken beside it.
template <class T>
struct PooledRead {
    T value;
    ProjectSnapshot snapshot;
};

// Runs `read(conn)` (a Result) on a connection of `pool` and takes the snapshot's index inputs
// on the same connection (the row counts only when `with_counts`), then runs git and the file
// stats (through the project's kept verdict) with the connection back in the pool, so no slow
// command holds one. The pool's failure,
// a throwing read or the read's own error is the error.
template <class Read, class T = typename std::invoke_result_t<Read&, storage::Connection&>::value_type>
base::Result<PooledRead<T>> with_pooled_freshness(const storage::reader::ReaderPool& pool,
                                                  const std::filesystem::path& project_root, bool with_counts,
                                                  Read&& read) {
    struct Reads {
        T value;
        SnapshotInputs inputs;
    };
    auto reads = pool.interact([&](storage::Connection& conn) -> base::Result<Reads> {
        T value = QM_TRY(read(conn));
        return Reads{std::move(value), snapshot_inputs(conn, with_counts)};
    });
    if (!reads.ok()) return std::move(reads).take_error();
    Reads& got = reads.value();
    return PooledRead<T>{std::move(got.value), finish_kept_snapshot(got.inputs, project_root)};
}

// One COUNT(*) statement's count; a failure is logged, sets `degraded` and counts 0.
std::int64_t count_query(storage::Connection& conn, std::string_view sql, bool& degraded);

// {degraded, last_analyzed_at, scan_truncated, staleness}: the freshness the graph tools show.
base::Json freshness_json(const ProjectSnapshot& snapshot);

// True for the staleness labels that say the index is behind its sources: "stale" and
// "stale_worktree".
bool snapshot_is_stale(const ProjectSnapshot& snapshot);

// The snapshot as one object, members in declared order, absent values as null.
base::OrderedJson serialize_snapshot(const ProjectSnapshot& snapshot);

// The compact text of the snapshot of an index that could not be read at all: degraded, its
// staleness unknown.
std::string context_fallback_json();

} // namespace quillmark::mcp::tools::status
