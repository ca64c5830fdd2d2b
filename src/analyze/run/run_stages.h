// The call points where the run hands over to the stages built beside it: the secret scan and
// its findings, module clustering, the tracker emission and prune, and the post-commit passes.
// The run calls nothing else of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "analyze/post_commit/post_commit_passes.h"
#include "analyze/run/plugin_loop.h"
#include "analyze/run/run_context.h"
#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::analyze::run {

// The secret-scan file walk and scan of the walked files, after the source walk and before the run
// row. Nothing when the operator refused an interactive override (the run then ends with exit
// status 78, without a run row); an error is returned unchanged.
base::Result<std::optional<secrets::SecretStage>> run_secret_scan_stage(const RunContext& ctx,
                                                                       const std::vector<std::filesystem::path>& walked);

// The anchor picks of one streamed file batch, taken before its records go to the writer;
// empty when the run has no secret stage.
std::vector<storage::EntityRecord> streamed_anchor_picks(const RunContext& ctx, const plugins::FileBatch& batch);
// Those picks, as anchors for the batch's secret findings.
void note_streamed_anchors(RunContext& ctx, std::span<const storage::EntityRecord> picks);

// An unchanged file's stored entity (of `candidates`, source path -> entity id) as the anchor of
// its secret findings.
void note_skipped_file_anchor(RunContext& ctx, const std::unordered_map<std::string, std::string>& candidates,
                              const std::filesystem::path& canonical, const std::filesystem::path& walked);

// Brings an unchanged file's briefing marks to this scan's verdict: the command sent in `group`
// without waiting (nothing when the run has no secret stage or the file needs no verdict); its
// reply, and the hard-failure reason when the writer refused, come from settle_skipped_file_verdict.
std::optional<secrets::SentFileVerdict> send_skipped_file_reconcile(RunContext& ctx, const std::filesystem::path& canonical,
                                                           const storage::writer::CommandGroup& group);

// Before the commit: secret-finding anchors and findings; the hard-failure reason on error.
std::optional<std::string> persist_secret_findings_stage(RunContext& ctx);

// The secret-override members of the run statistics.
void add_secret_override_stats(const RunContext& ctx, base::Json& stats);

struct ClusteringOutcome {
    base::Json summary = nullptr; // null when clustering did not run
    std::uint64_t subsystems_inserted = 0;
    std::uint64_t in_subsystem_edges_inserted = 0;
    bool weak_modularity_finding_emitted = false;
    // The subsystems the clustering stands for; absent when clustering is disabled.
    std::optional<std::vector<std::string>> current_subsystem_ids;
};

// Module clustering into subsystems, when no hard failure is recorded; its error is the run's
// hard failure. `while_flushing` runs while the writer flushes before the clustering reads.
// `records` are the run's identity records: the modules they name are the ones clustered.
base::Result<ClusteringOutcome> run_clustering_stage(RunContext& ctx, const identity::IdentityRecords& records,
                                             const std::function<void()>& while_flushing);

// What the passes after the commit read of the run; the loop's identity inputs and prior-index
// rows are given away, as nothing reads them after the passes.
post_commit::PostCommitInputs post_commit_inputs(RunContext& ctx, LoopResult& loop);

// The identity pass's plan into post.identity_plan, when the run has met no failure: the pass
// after the commit then only writes.
void plan_identity_stage(const RunContext& ctx, post_commit::PostCommitInputs& post);

// The run findings posted to the tracker; the emission block, null when the emission is off.
base::Json run_tracker_emission_stage(RunContext& ctx, const LoopResult& loop);

// --prune-unseen: the prune outcome object.
base::Json run_prune_stage(RunContext& ctx);

// After a successful CommitRun (completed or soft-failed), before the post-commit passes: the
// subsystems of earlier runs that this run's clustering no longer has are deleted; a failure
// only warns.
void run_subsystem_retirement_stage(const RunContext& ctx,
                                    const std::optional<std::vector<std::string>>& current_subsystem_ids);

// After a completed commit: the passes that only warn on failure. The post-run emission block,
// null when it did not run.
base::Json run_post_commit_stage(RunContext& ctx, post_commit::PostCommitInputs post);

} // namespace quillmark::analyze::run
