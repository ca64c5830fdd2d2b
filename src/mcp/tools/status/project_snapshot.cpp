/*
 * Builds the project snapshot in two steps: first the index inputs are read on a connection, then
 * git facts and file stats are gathered without using it and mapped to a staleness label. The
 * second step exists in two forms, one computing the facts afresh under a deadline and one going
 * through the project's cache; both share the same mapping. Problems along the way are logged or
 * flagged as degraded instead of returned as errors. The remaining functions render a finished
 * snapshot as JSON or test its label.
 */
#include "mcp/tools/status/project_snapshot.h"

#include "base/log/log.h"
#include "mcp/tools/shared/status_blocks.h"
#include "mcp/tools/status/freshness.h"
#include "mcp/tools/status/freshness_cache.h"
#include "storage/sqlite/index_version.h"

namespace quillmark::mcp::tools::status {
namespace {

constexpr std::string_view kTarget = "quillmark_mcp::snapshot";

// The three counts are kept as one value with one flag, so a single failed count makes all three
// be read again next time.
struct SnapshotCounts {
    std::int64_t entities = 0;
    std::int64_t subsystems = 0;
    std::int64_t findings = 0;
    bool degraded = false;
};

// Returns a value even when a query fails: that count is 0, `degraded` is set, and the other
// counts are still read.
base::Result<SnapshotCounts> read_counts(storage::Connection& conn) {
    SnapshotCounts out;
    out.entities = count_query(conn, "SELECT COUNT(*) FROM entities", out.degraded);
    out.subsystems = count_query(conn, "SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'", out.degraded);
    out.findings = count_query(conn, "SELECT COUNT(*) FROM findings", out.degraded);
    return out;
}

// `has_paths` matters only for Fresh and Unknown. An analyzed index without source paths has no
// files to compare, so a Fresh verdict becomes NoSourcePaths, while Drift stays Stale with or
// without paths.
IndexFreshness staleness_of(tools::status::IndexDiffOverall overall, bool has_paths) {
    using tools::status::IndexDiffOverall;
    switch (overall) {
    case IndexDiffOverall::NeverAnalyzed: return IndexFreshness::NeverAnalyzed;
    case IndexDiffOverall::Drift: return IndexFreshness::Stale;
    case IndexDiffOverall::StaleWorktree: return IndexFreshness::StaleWorktree;
    case IndexDiffOverall::Fresh: return has_paths ? IndexFreshness::Fresh : IndexFreshness::NoSourcePaths;
    case IndexDiffOverall::Unknown: return has_paths ? IndexFreshness::Unknown : IndexFreshness::NoSourcePaths;
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new verdict is not handled.
    return IndexFreshness::Unknown;
}

} // namespace

std::string_view freshness_text(IndexFreshness freshness) {
    switch (freshness) {
    case IndexFreshness::NeverAnalyzed: return "never_analyzed";
    case IndexFreshness::Stale: return "stale";
    case IndexFreshness::Fresh: return "fresh";
    case IndexFreshness::StaleWorktree: return "stale_worktree";
    case IndexFreshness::NoSourcePaths: return "no_source_paths";
    case IndexFreshness::Unknown: return "unknown";
    }
    return "unknown";
}

std::int64_t count_query(storage::Connection& conn, std::string_view sql, bool& degraded) {
    auto count = read_single_integer(conn, sql);
    if (count.ok()) return count.value();
    base::log::warn(kTarget, "quillmark snapshot count query failed; reporting 0",
                    {{"error", count.error().message()}, {"sql", std::string(sql)}});
    // Set on failure and left alone on success, so one flag can be passed through several calls
    // and still show an earlier failure.
    degraded = true;
    return 0;
}

SnapshotInputs snapshot_inputs(storage::Connection& conn, bool with_counts) {
    SnapshotInputs out;
    if (with_counts) {
        // A count that failed is not kept, so the next call reads (and reports) it again.
        auto counts = storage::memoised<SnapshotCounts>(conn, read_counts,
                                                        [](const SnapshotCounts& c) { return !c.degraded; });
        if (counts.ok()) {
            out.entity_count = counts.value()->entities;
            out.subsystem_count = counts.value()->subsystems;
            out.finding_count = counts.value()->findings;
            out.counts_degraded = counts.value()->degraded;
        }
    }
    // The variant without per-path entity counts is enough: the snapshot uses the paths and the
    // run, not the counts.
    auto state = tools::status::load_index_state(conn);
    if (state.ok()) {
        out.state = std::move(state).value();
    } else {
        // `out.state` stays null, which the second step reads as an unreadable index.
        base::log::warn(kTarget, "quillmark snapshot index-state read failed", {{"error", state.error().message()}});
    }
    return out;
}

namespace {

// `facts_of` supplies the facts and is the only difference between the two callers. It is called
// at most once, and not at all without an index state.
ProjectSnapshot snapshot_from(const SnapshotInputs& inputs,
                              const std::function<tools::status::FreshnessFacts(const tools::status::IndexState&)>& facts_of) {
    ProjectSnapshot out;
    // The inputs were read through a connection, so a database exists even if its content could
    // not be read.
    out.db_present = true;
    out.entity_count = inputs.entity_count;
    out.subsystem_count = inputs.subsystem_count;
    out.finding_count = inputs.finding_count;
    out.degraded = inputs.counts_degraded;
    // Returning here skips git and the stats, as there is nothing to compare them with. The
    // analysis time, commit and worktree flag stay absent, and counts already read are still
    // shown.
    if (!inputs.state) {
        out.degraded = true;
        out.staleness = freshness_text(IndexFreshness::Unknown);
        return out;
    }
    const auto& state = *inputs.state;
    const tools::status::FreshnessFacts facts = facts_of(state);
    const auto& scan = facts.scan;
    // Only flags the snapshot; the label below still comes from the scan's verdict.
    if (!scan.analyzed_at_parsed) out.degraded = true;
    out.staleness = freshness_text(staleness_of(scan.overall, !state.files.empty()));
    out.last_analyzed_at = state.analyzed_at;
    out.indexed_at_commit = state.analyzed_commit;
    // Despite its name this carries the untracked-source answer alone. Staged changes do not set
    // it, and it stays absent when the scan has no answer.
    out.worktree_dirty = scan.untracked_source;
    out.scan_truncated = scan.scan_truncated;
    return out;
}

} // namespace

ProjectSnapshot finish_snapshot(const SnapshotInputs& inputs, const std::filesystem::path& root,
                                std::chrono::milliseconds git_deadline) {
    return snapshot_from(inputs, [&](const tools::status::IndexState& state) {
        return tools::status::compute_freshness_facts(root, state, git_deadline);
    });
}

// The lambda ignores its reference and hands over `inputs.state`, the shared pointer to that same
// state, because the cache's evaluate is given the pointer. Unlike finish_snapshot, it takes no
// deadline from the caller.
ProjectSnapshot finish_kept_snapshot(const SnapshotInputs& inputs, const std::filesystem::path& root) {
    return snapshot_from(inputs, [&](const tools::status::IndexState&) {
        return tools::status::freshness_cache_for(root)->evaluate(inputs.state);
    });
}

ProjectSnapshot project_snapshot(storage::Connection& conn, const std::filesystem::path& root,
                                 std::chrono::milliseconds git_deadline) {
    return finish_snapshot(snapshot_inputs(conn, true), root, git_deadline);
}

// Besides leaving out the counts, this differs from project_snapshot in using the kept verdict, so
// repeated calls can reuse earlier work.
ProjectSnapshot project_freshness(storage::Connection& conn, const std::filesystem::path& root) {
    return finish_kept_snapshot(snapshot_inputs(conn, false), root);
}

base::Json freshness_json(const ProjectSnapshot& s) {
    return {{"degraded", s.degraded},
            {"last_analyzed_at", base::optional_json(s.last_analyzed_at)},
            {"scan_truncated", s.scan_truncated},
            {"staleness", s.staleness}};
}

// Compares the label text, so these literals must match freshness_text. "unknown",
// "never_analyzed" and "no_source_paths" all give false: the answer means known to be behind, not
// merely unconfirmed.
bool snapshot_is_stale(const ProjectSnapshot& s) { return s.staleness == "stale" || s.staleness == "stale_worktree"; }

// The order of these assignments is the order of the members in the output. Absent values are
// written as null, so the same ten keys are present in every snapshot.
base::OrderedJson serialize_snapshot(const ProjectSnapshot& s) {
    base::OrderedJson out = base::OrderedJson::object();
    out["db_present"] = s.db_present;
    out["entity_count"] = s.entity_count;
    out["subsystem_count"] = s.subsystem_count;
    out["finding_count"] = s.finding_count;
    out["staleness"] = s.staleness;
    out["last_analyzed_at"] = s.last_analyzed_at ? base::OrderedJson(*s.last_analyzed_at) : base::OrderedJson(nullptr);
    out["indexed_at_commit"] = s.indexed_at_commit ? base::OrderedJson(*s.indexed_at_commit) : base::OrderedJson(nullptr);
    out["worktree_dirty"] = s.worktree_dirty ? base::OrderedJson(*s.worktree_dirty) : base::OrderedJson(nullptr);
    out["degraded"] = s.degraded;
    out["scan_truncated"] = s.scan_truncated;
    return out;
}

// All three fields must be set: a default snapshot says that there is no database,
// "never_analyzed" and not degraded, which would report an unreadable index as a missing one.
std::string context_fallback_json() {
    ProjectSnapshot unreadable;
    unreadable.db_present = true;
    unreadable.staleness = freshness_text(IndexFreshness::Unknown);
    unreadable.degraded = true;
    return base::dump_compact(serialize_snapshot(unreadable));
}

} // namespace quillmark::mcp::tools::status
