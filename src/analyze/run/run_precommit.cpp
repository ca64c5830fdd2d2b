// Writing the run's own findings before the commit, each anchor before the findings on it.
#include "analyze/run/run_precommit.h"

#include <algorithm>

#include <fmt/format.h>

#include "analyze/plugins/file_analysis_anchor.h"
#include "analyze/run/run_stages.h"
#include "base/log/log.h"
#include "base/utf8/utf8.h"

namespace quillmark::analyze::run {
namespace {

// The helpers here return their errors, and persist_precommit_findings turns them into the hard
// failure state in ctx.failure. It returns nothing itself, so a caller learns of a failure only
// from that state. Each step runs only if the one before it succeeded, and inserts made before a
// failure are not undone here.
base::Result<void> insert_project_anchor(RunContext& ctx) {
    auto entity = project_anchor_entity(ctx.project_root, ctx.project_anchor_id, ctx.started_at, ctx.analyzed_commit);
    return ctx.sender().request(std::move(entity)).with_context([&] {
        return fmt::format("InsertEntity for project finding anchor {}", ctx.project_anchor_id);
    });
}

base::Result<void> insert_failure_findings(RunContext& ctx, const std::vector<storage::FindingRecord>& findings) {
    for (const auto& finding : findings) {
        QM_TRY(ctx.sender().request(storage::writer::cmd::InsertFinding{finding}).with_context([&] {
            return fmt::format("InsertFinding {}", finding.id);
        }));
    }
    return base::ok();
}

// The log event carries only the error's message, while the failure state gets the prefix followed
// by the whole chain joined with colons.
void fail_hard(RunContext& ctx, const char* event, const char* prefix, const base::Error& error) {
    base::log::error(kRunTarget, event, {{"run_id", ctx.run_id}, {"error", error.message()}});
    ctx.failure.set_hard(fmt::format("{}: {}", prefix, error.joined(": ")));
}

} // namespace

storage::writer::cmd::InsertEntity project_anchor_entity(const std::filesystem::path& project_root,
                                                         const std::string& anchor_id, const std::string& started_at,
                                                         const std::optional<std::string>& analyzed_commit) {
    std::string name = project_root.filename().string();
    // A root of "/" or a path ending in a slash has an empty file name, so both are named "root".
    if (name.empty() || !base::utf8::is_valid(name)) name = "root";
    storage::writer::cmd::InsertEntity record;
    record.entity.id = anchor_id;
    record.entity.plugin_id = "core";
    record.entity.kind = "project";
    record.entity.name = name;
    record.entity.short_name = name;
    record.entity.properties = R"({"finding_anchor":true})";
    record.created_at = started_at;
    record.updated_at = started_at;
    plugins::stamp_seen_commit(record, analyzed_commit);
    return record;
}

void persist_precommit_findings(RunContext& ctx, const LoopResult& loop) {
    const std::vector<storage::FindingRecord>& findings = loop.failure_findings;
    // A value here means failure, the reverse of the Result checks below. Its text enters the
    // failure state unchanged, and neither the anchor nor a failure finding is written after it.
    if (auto failure = persist_secret_findings_stage(ctx)) {
        ctx.failure.set_hard(std::move(*failure));
        return;
    }
    if (findings.empty()) return;
    // One finding on the project anchor is enough to need the entity, and it is inserted once
    // however many hang on it. When there are none, no anchor is requested.
    bool anchored = std::any_of(findings.begin(), findings.end(),
                                [&](const auto& f) { return f.entity_id == ctx.project_anchor_id; });
    if (anchored) {
        if (auto inserted = insert_project_anchor(ctx); !inserted.ok())
            return fail_hard(ctx, "project finding-anchor insert failed", "project finding-anchor insert failed",
                             inserted.error());
    }
    // If the second of three findings is refused, the third is never requested and the closing
    // info event is not logged.
    if (auto inserted = insert_failure_findings(ctx, findings); !inserted.ok())
        return fail_hard(ctx, "failure-finding persistence failed", "failure-finding persistence failed",
                         inserted.error());
    base::log::info(kRunTarget, "persisted failure findings",
                    {{"run_id", ctx.run_id}, {"finding_count", std::to_string(findings.size())}});
}

} // namespace quillmark::analyze::run
