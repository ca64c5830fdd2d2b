// The stage call points around the commit: the tracker emission and the prune (contained, so
// the commit always follows), superseded subsystems are retired,
// and the post-commit passes run with the tier facts, the semantic embeddings and the scoped
// secret sweep.
#include <fmt/format.h>

#include <utility>

#include "analyze/cluster/cluster_retire.h"
#include "analyze/cluster/tier_facts.h"
#include "analyze/embeddings/embedding_pass.h"
#include "analyze/post_commit/post_commit_passes.h"
#include "analyze/run/run_stages.h"
#include "analyze/run/tracker_exchange.h"
#include "base/log/log.h"

namespace quillmark::analyze::run {
namespace {

// The quillmark.yaml settings the tracker hand-over and the embeddings read, once per run.
const config::McpConfig& emission_config(RunContext& ctx) {
    // Loaded on first use and then kept in the context, so each later stage reads the same
    // settings. The returned reference points into ctx and lasts as long as the stored value is
    // not replaced.
    if (!ctx.emission_config) ctx.emission_config = load_emission_config(ctx.project_root, ctx.options.config);
    return *ctx.emission_config;
}

// Runs a tracker step before the commit; whatever escapes it becomes the step's block, so the
// commit always follows.
template <class F>
base::Json contained(std::string_view step, const std::string& run_id, F&& work) {
    // Declared outside the try so that both handlers can fill it for the shared warning and block
    // below.
    std::string error;
    try {
        // A step that does not throw has its block returned untouched, including a null one.
        return work();
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        // Catches what does not derive from std::exception, which would otherwise pass the handler
        // above and stop the commit.
        error = "unknown exception";
    }
    base::log::warn(kRunTarget, fmt::format("{} failed; continuing (enrich-only)", step),
                    {{"run_id", run_id}, {"error", error}});
    // The same rule and status stand for every exception, whatever its cause; only the error text
    // tells them apart.
    return base::Json{{"error", error}, {"rule_id", kTrackerUnreachableRule}, {"status", "unreachable"}};
}

// Absence proves something only when this run looked at every file. With 3 files skipped as
// unchanged, a finding that was not reported may belong to one of them, so the answer is false; a
// resumed run gets false as well.
bool mark_unseen(const RunContext& ctx) { return !ctx.resumed && ctx.counters.skipped_files == 0; }

} // namespace

// Call it once: the identities and seen locators are moved out of ctx, so a second call would find
// them spent, and no later stage may read them from there.
post_commit::PostCommitInputs post_commit_inputs(RunContext& ctx) {
    post_commit::PostCommitInputs in;
    in.run_id = ctx.run_id;
    in.project_root = ctx.project_root;
    in.index_path = ctx.database_path;
    in.no_sei = ctx.options.no_sei;
    in.resumed = ctx.resumed;
    in.vosel_url = ctx.options.vosel_url;
    in.previous_commit = ctx.previous_analyzed_commit;
    in.analyzed_commit = ctx.analyzed_commit;
    in.identities = std::move(ctx.identities);
    in.unchanged_file_locators.reserve(ctx.seen_locators.size());
    // Elements of a set are const, so a loop over them could only copy. Extracting each node
    // allows its string to be moved, and leaves the set empty at the end; the size for the reserve
    // is therefore read beforehand.
    while (!ctx.seen_locators.empty())
        in.unchanged_file_locators.push_back(std::move(ctx.seen_locators.extract(ctx.seen_locators.begin()).value()));
    // Copied, unlike the two members above, so ctx keeps its own.
    in.other_stored_files = ctx.secret_anchor_ids;
    in.files_skipped_unchanged = ctx.counters.skipped_files;
    in.source_walk_skipped = ctx.walk.skipped;
    in.sidecar_walk_skipped = ctx.secret ? ctx.secret->sidecar_walk_skipped : 0;
    return in;
}

void plan_identity_stage(const RunContext& ctx, post_commit::PostCommitInputs& post) {
    // With a failure recorded, identity_plan stays as it was and no planning work is done.
    if (!ctx.failure.none()) return;
    post.identity_plan = post_commit::plan_identity_pass(post);
}

base::Json run_tracker_emission_stage(RunContext& ctx) {
    const config::BrindletConfig& settings = emission_config(ctx).integrations.brindlet;
    // The last flag is true here and false for the emission after the commit, where the unseen
    // flag comes from the passes instead of mark_unseen.
    EmissionInputs in{ctx.run_id, ctx.project_root, ctx.database_path, mark_unseen(ctx), true};
    // The lambda captures locals by reference, which holds because contained calls it before
    // returning.
    return contained("run finding emission", ctx.run_id,
                     [&] { return emit_run_findings_to_tracker(in, settings, ctx.sender()); });
}

base::Json run_prune_stage(RunContext& ctx) {
    const config::BrindletConfig& settings = emission_config(ctx).integrations.brindlet;
    return contained("prune of unseen findings", ctx.run_id,
                     [&] { return prune_unseen_tracker_findings(ctx.run_id, ctx.project_root, settings); });
}

void run_subsystem_retirement_stage(const RunContext& ctx,
                                    const std::optional<std::vector<std::string>>& current_subsystem_ids) {
    // Absent and empty differ: an absent list ends the stage here, while an empty one goes on as
    // "no current subsystems".
    if (!current_subsystem_ids) return;
    auto retired = cluster::retire_stale_subsystems(ctx.database_path, *current_subsystem_ids);
    // The run is already committed, so the error is logged and goes no further.
    if (!retired.ok()) {
        base::log::warn(kRunTarget, "superseded subsystem retirement skipped (run already committed successfully)",
                        {{"run_id", ctx.run_id}, {"error", retired.error().joined()}});
        return;
    }
    if (*retired == 0) return;
    base::log::info(kRunTarget, "retired subsystems the current clustering no longer has",
                    {{"run_id", ctx.run_id}, {"subsystems_retired", std::to_string(*retired)}});
}

base::Json run_post_commit_stage(RunContext& ctx, post_commit::PostCommitInputs post) {
    post_commit::PostCommitCallbacks callbacks;
    // The callbacks hold ctx by reference, and the settings they need are loaded when they are
    // called, not here.
    callbacks.tier_subsystem_findings = [&ctx] {
        return cluster::run_tier_subsystem_findings(ctx.sender(), ctx.database_path, ctx.run_id);
    };
    callbacks.semantic_embeddings = [&ctx]() -> base::Result<void> {
        // The pass reports its own outcome and never fails the run.
        embeddings::run_semantic_embedding_pass(
            {ctx.run_id, ctx.project_root, ctx.database_path, emission_config(ctx).semantic_search});
        return base::ok();
    };
    // Nothing wraps this call in contained, so an exception from it reaches the passes.
    callbacks.post_run_emission = [&ctx](bool unseen) {
        EmissionInputs in{ctx.run_id, ctx.project_root, ctx.database_path, unseen, false};
        return emit_run_findings_to_tracker(in, emission_config(ctx).integrations.brindlet, ctx.sender());
    };
    // The sweep dereferences the secret stage, so the callback is set only when there is one and
    // otherwise stays unset.
    if (ctx.secret)
        callbacks.scoped_secret_sweep = [&ctx] {
            (void)secrets::run_scoped_secret_sweep(*ctx.secret, ctx.sender(), ctx.run_id, ctx.resumed, ctx.walk.skipped);
        };
    return post_commit::run_post_commit_passes(std::move(post), callbacks, ctx.sender()).post_emission;
}

} // namespace quillmark::analyze::run
