// The project snapshot: the index's counts and freshness, shared by the context resource and
// the status tools. Reading it never fails: a failed read gives a degraded snapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::snapshot {

struct ProjectSnapshot {
    bool db_present = true;
    std::int64_t entity_count = 0;
    std::int64_t subsystem_count = 0;
    std::int64_t finding_count = 0;
    std::string staleness = "unknown";
    std::optional<std::string> last_analyzed_at;
    std::optional<std::string> indexed_at_commit;
    std::optional<bool> worktree_dirty;
    bool degraded = true;
    bool scan_truncated = false;
};

// Until the freshness verdict is computed the snapshot never claims "fresh": staleness stays
// "unknown" and the snapshot is marked degraded.
ProjectSnapshot project_snapshot(storage::Connection& conn, const std::filesystem::path& project_root);
// The same snapshot without its three row counts (left 0), for the tools that show only its
// freshness and must not pay a whole-table count on every call.
ProjectSnapshot project_freshness(storage::Connection& conn, const std::filesystem::path& project_root);

// {degraded, last_analyzed_at, scan_truncated, staleness}: the freshness the graph tools show.
base::Json freshness_json(const ProjectSnapshot& snapshot);

// True for the staleness labels that say the index is behind its sources: "stale" and
// "stale_worktree".
bool snapshot_is_stale(const ProjectSnapshot& snapshot);

// Members in their declared order.
base::OrderedJson snapshot_json(const ProjectSnapshot& snapshot);

// The compact text of the snapshot of an index that could not be read.
std::string context_fallback_json();

} // namespace quillmark::mcp::snapshot
