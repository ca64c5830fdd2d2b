/*
 * Answers the status call by joining three sources: figures read from the index, the project
 * snapshot taken with them, and facts gathered on the calling thread. The index reads run as a
 * callback inside with_pooled_freshness, and finish_status_inputs then sets their result beside
 * the snapshot. project_status_result turns both halves into one JSON object without reading
 * anything itself. The index figures are memoised through the connection, while the data version
 * and the size of the database file are read on every call that gets that far.
 */
#include "mcp/tools/status/project_status.h"

#include <sys/stat.h>

#include <string_view>

#include "base/text/path_display.h"
#include "config/store/store_paths.h"
#include "mcp/tools/shared/status_blocks.h"
#include "mcp/tools/status/llm_policy_block.h"
#include "mcp/tools/status/status_event.h"
#include "storage/sei/sei_reads.h"
#include "storage/sqlite/index_version.h"

namespace quillmark::mcp::tools::status {
namespace {

using base::Json;

constexpr std::string_view kStaleNote =
    "this verdict derives from the same computation as index_diff_get — call it to see WHICH commit/file/staged-change "
    "signal fired. Re-run `quillmark analyze` to refresh the index.";
constexpr std::string_view kFreshNote =
    "this verdict derives from the same computation as index_diff_get (the authoritative freshness surface; call it "
    "for per-file detail). \"fresh\" covers indexed-file mtimes/existence, the analyzed-vs-HEAD commit, staged "
    "changes, and untracked source of indexed types — it does NOT detect unstaged edits to never-indexed files or "
    "untracked files of types the index has never ingested. If source was added or moved since the last analyze, "
    "re-run `quillmark analyze`.";
constexpr std::string_view kStaleWorktreeNote =
    "the working tree has untracked source files of already-indexed types that the index has not seen (new modules "
    "not yet analyzed; see worktree_dirty). Re-run `quillmark analyze` before relying on graph answers. This verdict "
    "derives from the same computation as index_diff_get.";
// Sent with each answer whatever the flag's value, because false and null are the values most
// easily misread.
constexpr std::string_view kWorktreeDirtyNote =
    "`worktree_dirty` reports UN-INDEXED UNTRACKED source files (an ignore-aware `git ls-files --others` scoped to "
    "ingested extensions), NOT the git working-tree state: a `false`/`null` value does NOT mean the git tree is "
    "clean. It is scoped to UNTRACKED source only — a MODIFIED already-tracked source file does not set this flag "
    "(broadening it would require working-tree hashing, declined under the untrusted-corpus posture); such edits "
    "surface via `staleness` (→ `stale`) instead. A freshness or signing gate must require `staleness == fresh`, not "
    "`worktree_dirty == false` alone. `null` = not a git work tree, git unavailable, or nothing ingested to scope "
    "against.";

constexpr std::string_view kEdgeCountSql = "SELECT COUNT(*) FROM edges";
constexpr std::string_view kBriefingBlockedSql = "SELECT COUNT(*) FROM entities WHERE briefing_blocked IS NOT NULL";
constexpr std::string_view kDataVersionSql = "PRAGMA data_version";

// The label is matched exactly against the three known words. Any other label yields a null note,
// so a new staleness label needs its own branch here.
Json staleness_note(std::string_view label) {
    if (label == "stale") return Json(kStaleNote);
    if (label == "fresh") return Json(kFreshNote);
    if (label == "stale_worktree") return Json(kStaleWorktreeNote);
    return Json(nullptr);
}

// The file's size following symbolic links; nothing when its metadata cannot be read.
std::optional<std::int64_t> database_file_size(const std::filesystem::path& path) {
    struct stat info {};
    // A missing file and an unreadable one both end here. Returning nothing keeps them apart from
    // a file that exists with 0 bytes.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

// The reads share one failed flag, which is set on a failure and never cleared, so one bad read
// marks the whole set. The function still returns the figures that did succeed and has no error
// path of its own. If the edge count fails, for example, edge_count is 0, the plug-in list is
// still filled, and the set is not kept.
base::Result<StatusIndexFigures> read_index_figures(storage::Connection& conn) {
    StatusIndexFigures figures;
    figures.edge_count = count_query_or_zero(conn, kEdgeCountSql, figures.failed);
    figures.briefing_blocked_count = count_query_or_zero(conn, kBriefingBlockedSql, figures.failed);
    figures.plugins = count_entities_by_plugin(conn, figures.failed);
    figures.latest_run = query_latest_run(conn, figures.failed);
    // A failed check counts as no binding, silently; it is read again next time.
    auto alive = storage::sei::any_alive_binding(conn);
    // The value is looked at after ok() has passed, so a failed check reads as false instead of
    // touching an absent result.
    figures.sei_populated = alive.ok() && *alive;
    if (!alive.ok()) figures.failed = true;
    return figures;
}

// Takes the commit from the latest run's JSON, not from the repository, so it can differ from the
// current HEAD. It is null when there is no run, when the run could not be read, or when the run
// recorded no commit.
Json git_sha_of(const Json& latest_run) {
    if (!latest_run.is_object()) return Json(nullptr);
    auto commit = latest_run.find("analyzed_at_commit");
    return commit == latest_run.end() ? Json(nullptr) : *commit;
}

} // namespace

base::Result<StatusReadings> read_status_inputs(storage::Connection& conn) {
    StatusReadings readings;
    // The predicate decides what is kept: a set with any fallback in it is used for this answer
    // but computed again next time, so a passing error does not stay visible as a zero.
    auto figures = storage::memoised<StatusIndexFigures>(conn, read_index_figures,
                                                         [](const StatusIndexFigures& f) { return !f.failed; });
    // If memoising itself fails, default figures stand in: zero counts, no plug-ins, a null run.
    // The pointer is therefore set in either case, which finish_status_inputs relies on when it
    // dereferences it.
    readings.figures = figures.ok() ? std::move(figures).value() : std::make_shared<const StatusIndexFigures>();
    // Read outside the memoised set, since a kept value could not show that the database has
    // changed.
    readings.data_version = count_query_or_zero(conn, kDataVersionSql);
    return readings;
}

// The snapshot is moved in, but the figures are copied: they are shared and const, and the
// connection may still hold them for later calls.
ProjectStatusInputs finish_status_inputs(const StatusReadings& readings, tools::status::ProjectSnapshot snapshot) {
    ProjectStatusInputs inputs;
    inputs.snapshot = std::move(snapshot);
    inputs.edge_count = readings.figures->edge_count;
    inputs.briefing_blocked_count = readings.figures->briefing_blocked_count;
    inputs.data_version = readings.data_version;
    inputs.plugins = readings.figures->plugins;
    inputs.latest_run = readings.figures->latest_run;
    inputs.sei_populated = readings.figures->sei_populated;
    return inputs;
}

Json project_status_result(const ProjectStatusInputs& inputs, const ProjectStatusFacts& facts) {
    const tools::status::ProjectSnapshot& snap = inputs.snapshot;
    const std::string label = snap.staleness;
    Json out = Json::object();
    out["brindlet"] = facts.brindlet;
    out["counts"] = Json{{"briefing_blocked", inputs.briefing_blocked_count},
                         {"edges", inputs.edge_count},
                         {"entities", snap.entity_count},
                         {"findings", snap.finding_count},
                         {"subsystems", snap.subsystem_count}};
    out["db_identity"] = Json{{"data_version", inputs.data_version}, {"db_size_bytes", base::optional_json(facts.db_size_bytes)}};
    out["db_path"] = base::display_path(facts.db_path);
    out["db_present"] = snap.db_present;
    out["git_sha"] = git_sha_of(inputs.latest_run);
    out["last_analyzed_at"] = base::optional_json(snap.last_analyzed_at);
    out["latest_run"] = inputs.latest_run;
    out["llm"] = facts.llm;
    out["plugins"] = inputs.plugins;
    out["project_root"] = base::display_path(facts.project_root);
    out["quillmark_read_api"] = facts.quillmark_read_api;
    out["scan_truncated"] = snap.scan_truncated;
    out["sei"] = Json{{"populated", inputs.sei_populated}, {"supported", true}};
    out["staleness"] = label;
    out["staleness_note"] = staleness_note(label);
    out["worktree_dirty"] = base::optional_json(snap.worktree_dirty);
    out["worktree_dirty_note"] = kWorktreeDirtyNote;
    return out;
}

ToolOutcome project_status_get_tool(const ToolCall& call) {
    const McpServer& server = call.server;
    const std::filesystem::path db_path = config::store::database_path(server.project_root);
    // Checked before a pooled connection is asked for, so a call already cancelled does no index
    // work.
    if (call.stop.stop_requested()) return cancelled_envelope();
    auto read = tools::status::with_pooled_freshness(server.pool, server.project_root, true, read_status_inputs);
    // A single unreadable figure does not lead here, because read_status_inputs returns success
    // with fallbacks. What arrives is a failure of the surrounding pooled read.
    if (!read.ok()) return storage_failure_envelope(read.error());
    const ProjectStatusInputs inputs = finish_status_inputs(read->value, std::move(read->snapshot));

    // The values follow the field order of ProjectStatusFacts. The last three are all Json and the
    // first two are both paths, so swapping neighbours would still compile and put a block under
    // the wrong key.
    ProjectStatusFacts facts{server.project_root, db_path, database_file_size(db_path), llm_policy_block(server),
                             tracker_endpoint_block(server), own_endpoint_block(server)};
    const tools::status::ProjectSnapshot& snap = inputs.snapshot;
    // All three conditions are needed: a project never analysed has zero entities quite normally,
    // whereas a recorded analysis with zero entities is suspicious. The warning is logged on each
    // such call and leaves the answer unchanged.
    if (snap.last_analyzed_at && snap.db_present && snap.entity_count == 0) {
        emit_status_event(base::display_path(db_path));
    }
    return ok_envelope_plain(project_status_result(inputs, facts));
}

} // namespace quillmark::mcp::tools::status
