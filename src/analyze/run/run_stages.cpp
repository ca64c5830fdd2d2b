// The stage call points before the commit: the secret scan with its anchors, verdicts and
// findings, and module clustering, each handed to its stage.
#include "analyze/run/run_stages.h"

#include "analyze/cluster/cluster_step.h"
#include "analyze/plugins/crash_facts.h"

#include <unordered_set>

namespace quillmark::analyze::run {

base::Result<std::optional<secrets::SecretStage>> run_secret_scan_stage(const RunContext& ctx,
                                                                       const std::vector<std::filesystem::path>& walked) {
    // Three outcomes leave this function: a stage, success with an empty optional, and an error.
    // The caller has to tell the first two apart, since both are ok results.
    auto stage = secrets::run_secret_stage(ctx.project_root, walked, ctx.options.override_mode);
    if (stage.ok()) return std::optional<secrets::SecretStage>(std::move(stage).value());
    // The refusal is looked for before the error is moved out. Without this branch an operator's
    // "no" would be returned as an ordinary failure.
    if (stage.error().find<secrets::SecretOverrideRefused>()) return std::optional<secrets::SecretStage>();
    return std::move(stage).take_error();
}

std::vector<storage::EntityRecord> streamed_anchor_picks(const RunContext& ctx, const plugins::FileBatch& batch) {
    // Without a secret stage nobody would use the picks, so the batch is not read at all.
    if (!ctx.secret) return {};
    return secrets::batch_anchor_picks(batch);
}

void note_streamed_anchors(RunContext& ctx, std::span<const storage::EntityRecord> picks) {
    // Works from the picks alone, so the batch they came from may already have been handed to the
    // writer.
    if (ctx.secret) secrets::note_batch_anchors(*ctx.secret, picks);
}

void note_skipped_file_anchor(RunContext& ctx, const std::unordered_map<std::string, std::string>& candidates,
                              const std::filesystem::path& canonical, const std::filesystem::path& walked) {
    // Both paths have the same type, so the compiler would accept them swapped: canonical goes
    // first, then the path as walked.
    if (ctx.secret) secrets::register_skipped_file_anchor(*ctx.secret, canonical, walked, candidates);
}

std::optional<secrets::SentFileVerdict> send_skipped_file_reconcile(RunContext& ctx, const std::filesystem::path& canonical,
                                                           const storage::writer::CommandGroup& group) {
    // Empty here means that no command was sent, so there is no reply to settle.
    if (!ctx.secret) return std::nullopt;
    return secrets::send_skipped_file_verdict(*ctx.secret, ctx.sender(), group, canonical);
}

std::optional<std::string> persist_secret_findings_stage(RunContext& ctx) {
    // An empty result is success; a string is the reason for a hard failure.
    if (!ctx.secret) return std::nullopt;
    quillmark::secrets::SecretStoreContext store{ctx.project_root, ctx.run_id, ctx.started_at, ctx.analyzed_commit,
                                      std::string(kFindingToolVersion)};
    return secrets::persist_secret_stage_findings(*ctx.secret, ctx.sender(), store);
}

void add_secret_override_stats(const RunContext& ctx, base::Json& stats) {
    if (ctx.secret) secrets::record_secret_override_stats(*ctx.secret, stats);
}

base::Result<ClusteringOutcome> run_clustering_stage(RunContext& ctx, const identity::IdentityRecords& records,
                                             const std::function<void()>& while_flushing) {
    // The modules the run stored or carried; the others leave the graph after the commit, and a
    // clean run of the tree would not cluster them. Taken before the flush, during which the
    // identity records are lent to the identity pass's plan.
    std::unordered_set<std::string> current;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::string_view locator = records.locator(i);
        const std::size_t kind = locator.find(':');
        // The text after the first ':' decides. "python:module:app.core" has kind 6, and
        // "module:app.core" matches; "python:function:app.run" does not. The npos test must stay:
        // npos + 1 wraps to 0, so a bare "module:x" would otherwise match.
        if (kind != std::string_view::npos && locator.substr(kind + 1).starts_with("module:")) current.emplace(locator);
    }
    // Holds the set by reference, so it is valid only during this call.
    const auto is_current = [&](std::string_view id) { return current.contains(std::string(id)); };
    auto step = QM_TRY(cluster::run_module_clustering(ctx.sender(), ctx.reader, ctx.run_id, ctx.analyzed_commit,
                                                      ctx.settings.analysis.clustering, while_flushing, is_current));
    return ClusteringOutcome{std::move(step.summary), step.subsystems_inserted, step.in_subsystem_edges_inserted,
                         step.weak_modularity_finding_emitted, std::move(step.current_subsystem_ids)};
}

} // namespace quillmark::analyze::run
