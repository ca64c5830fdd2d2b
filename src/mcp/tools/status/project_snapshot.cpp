#include "mcp/tools/status/project_snapshot.h"

namespace quillmark::mcp::snapshot {

ProjectSnapshot project_freshness(storage::Connection&, const std::filesystem::path&) { return ProjectSnapshot{}; }

ProjectSnapshot project_snapshot(storage::Connection& conn, const std::filesystem::path& project_root) {
    ProjectSnapshot out = project_freshness(conn, project_root);
    auto entities = conn.query_int64("SELECT COUNT(*) FROM entities");
    auto subsystems = conn.query_int64("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'");
    auto findings = conn.query_int64("SELECT COUNT(*) FROM findings");
    if (entities.ok()) out.entity_count = entities.value();
    if (subsystems.ok()) out.subsystem_count = subsystems.value();
    if (findings.ok()) out.finding_count = findings.value();
    return out;
}

base::Json freshness_json(const ProjectSnapshot& s) {
    return {{"degraded", s.degraded},
            {"last_analyzed_at", base::optional_json(s.last_analyzed_at)},
            {"scan_truncated", s.scan_truncated},
            {"staleness", s.staleness}};
}

bool snapshot_is_stale(const ProjectSnapshot& s) { return s.staleness == "stale" || s.staleness == "stale_worktree"; }

base::OrderedJson snapshot_json(const ProjectSnapshot& s) {
    auto optional = [](const auto& value) { return value ? base::OrderedJson(*value) : base::OrderedJson(nullptr); };
    base::OrderedJson out = base::OrderedJson::object();
    out["db_present"] = s.db_present;
    out["entity_count"] = s.entity_count;
    out["subsystem_count"] = s.subsystem_count;
    out["finding_count"] = s.finding_count;
    out["staleness"] = s.staleness;
    out["last_analyzed_at"] = optional(s.last_analyzed_at);
    out["indexed_at_commit"] = optional(s.indexed_at_commit);
    out["worktree_dirty"] = optional(s.worktree_dirty);
    out["degraded"] = s.degraded;
    out["scan_truncated"] = s.scan_truncated;
    return out;
}

std::string context_fallback_json() { return base::dump_compact(snapshot_json(ProjectSnapshot{})); }

} // namespace quillmark::mcp::snapshot
