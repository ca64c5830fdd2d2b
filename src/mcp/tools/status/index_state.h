// What the index says about itself for the freshness verdict: the latest completed run and
// the distinct source paths with their extensions. Kept with the read connection while the
// index is unchanged, so repeated status calls read it once per analyze run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::status {

inline constexpr std::string_view kCompletedRunSql =
    "SELECT id, started_at, completed_at, status, stats, analyzed_at_commit FROM runs WHERE status = 'completed' AND "
    "completed_at IS NOT NULL ORDER BY completed_at DESC LIMIT 1";

struct CompletedRunRow {
    std::string id;
    std::string started_at;
    std::optional<std::string> completed_at;
    std::string status;
    std::string stats;
    std::optional<std::string> analyzed_at_commit;
};

// The error of a latest-completed-run statement that yields no row: no run has completed.
struct NoCompletedRunRow {
    std::string message() const { return "latest completed run: no row"; }
};

// The single row of the latest-completed-run statement; no row (a NoCompletedRunRow) or a
// column of another type is an error.
base::Result<CompletedRunRow> completed_run_row(storage::Statement& stmt);

struct IndexState {
    // Each distinct non-null entities.source_file_path, in ascending byte order.
    std::vector<std::string> files;
    // The number of entities of each of `files`; filled only by load_index_state_with_counts.
    std::map<std::string, std::int64_t, std::less<>> entity_counts;
    std::optional<std::string> analyzed_at;
    std::optional<std::string> analyzed_commit;
    base::Json plugin_resolution; // null without a completed run
    std::optional<base::Json> latest_run;
    // The extensions of `files`, for the untracked-source check.
    std::set<std::string, std::less<>> extensions;
    // The run read failed (not merely found no run): such a state is not kept.
    bool run_read_failed = false;
};

// A failure of the run read counts as no completed run; only a failed path read fails.
base::Result<std::shared_ptr<const IndexState>> load_index_state(storage::Connection& conn);

// The same with the entity count of every path, read with the paths in one statement, so the
// counts a verdict lists belong to the state it was made from, whatever commits land while the
// files are stat-ed. Kept apart from load_index_state's copy, which the snapshots read without
// paying for the counts.
base::Result<std::shared_ptr<const IndexState>> load_index_state_with_counts(storage::Connection& conn);

} // namespace quillmark::mcp::tools::status
