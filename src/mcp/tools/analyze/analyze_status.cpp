// The status of a run this session no longer runs, or never started, made from its kill flag,
// its row in the index and the row's stats.
#include "mcp/tools/analyze/analyze_status.h"

#include "mcp/pipeline/envelope.h"
#include "mcp/tools/analyze/run_stats.h"
#include "mcp/tools/shared/stored_time.h"

namespace quillmark::mcp::tools::analyze {
namespace {

// A row that still says "running" is a run whose child is gone: it ended without its final
// write, so it failed.
std::string finished_status(bool killed, const std::optional<RunRow>& row, std::string_view stats) {
    if (killed || is_cancelled_run_stats(stats)) return "cancelled";
    if (!row) return "failed";
    if (row->status == "completed" || row->status == "skipped_no_plugins") return row->status;
    return "failed";
}

} // namespace

base::Json analyze_status_envelope(std::string_view run_id, bool killed, const std::optional<std::string>& started_at,
                                   std::string_view now, const RunRowOutcome& row) {
    if (!row.ok()) return storage_failure_envelope(row.error());
    const std::optional<RunRow>& found = row.value();
    const std::string stats = found ? found->stats : "{}";
    std::optional<std::int64_t> elapsed;
    if (started_at) elapsed = elapsed_seconds(*started_at, now);
    return ok_envelope_plain(base::Json{
        {"elapsed_seconds", base::optional_json(elapsed)},
        {"run_id", std::string(run_id)},
        {"stats", parse_run_stats(stats).value_or(base::Json(nullptr))},
        {"status", finished_status(killed, found, stats)},
    });
}

} // namespace quillmark::mcp::tools::analyze
