// The answer for a background analyze run that no longer runs in this session, or that the
// session never started: how the kill flag, the run's row and its stats become one status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::mcp::tools::analyze {

// The `status` and `stats` texts of one row of the runs table.
struct RunRow {
    std::string status;
    std::string stats;
};

// What reading a run's row gave: the row, no row, or the storage failure.
using RunRowOutcome = base::Result<std::optional<RunRow>>;

// The ok envelope {elapsed_seconds, run_id, stats, status} ("completed", "skipped_no_plugins",
// "failed" or "cancelled"), or the storage-error envelope of a failed read. `elapsed_seconds`
// is `now` minus `started_at` when both are given and parse, else null.
base::Json analyze_status_envelope(std::string_view run_id, bool killed, const std::optional<std::string>& started_at,
                                   std::string_view now, const RunRowOutcome& row);

} // namespace quillmark::mcp::tools::analyze
