// Ending the run: one terminal command chosen by the failure state, then the writer joined.
#include "analyze/run/run_commit.h"

#include <fmt/format.h>

#include "analyze/post_commit/planner_statistics.h"
#include "analyze/run/run_stages.h"
#include "analyze/run/run_stats.h"
#include "base/log/log.h"
#include "base/runtime/heap_trim.h"
#include "base/time/time.h"

namespace quillmark::analyze::run {
namespace {

namespace cmd = storage::writer::cmd;
using storage::writer::RunStatus;

void run_clustering(RunContext& ctx, RunCounters& counters, post_commit::PostCommitInputs& post, TailOutcome& tail) {
    // The flush before the clustering reads is the writer's longest step after the plug-in phase;
    // the run meanwhile hands back what that phase freed and plans the identity pass.
    auto outcome = run_clustering_stage(ctx, post.identities, [&ctx, &post] {
        base::release_free_memory();
        plan_identity_stage(ctx, post);
    });
    if (!outcome.ok()) {
        base::log::error(kRunTarget, "phase3 clustering failed",
                         {{"run_id", ctx.run_id}, {"error", outcome.error().message()}});
        ctx.failure.set_hard(fmt::format("phase3 clustering failed: {}", outcome.error().joined(": ")));
        return;
    }
    counters.entities_inserted += outcome->subsystems_inserted;
    counters.edges_inserted += outcome->in_subsystem_edges_inserted;
    tail.clustering_summary = std::move(outcome->summary);
    tail.current_subsystem_ids = std::move(outcome->current_subsystem_ids);
    if (outcome->weak_modularity_finding_emitted)
        base::log::info(kRunTarget, "phase3 emitted weak-modularity finding", {{"run_id", ctx.run_id}});
}

base::Result<void> terminal_command(RunContext& ctx, const LoopResult& loop, const TailOutcome& tail,
                                    const std::string& completed_at) {
    if (ctx.failure.hard())
        return ctx.sender()
            .request(cmd::FailRun{ctx.run_id, completed_at, ctx.failure.reason()})
            .context("FailRun — hard fail");
    std::string stats = base::dump_compact(run_stats(ctx, loop, tail));
    if (ctx.failure.soft())
        return ctx.sender()
            .request(cmd::CommitRun{ctx.run_id, RunStatus::Failed, completed_at, std::move(stats)})
            .context("CommitRun(Failed) — soft fail");
    return ctx.sender()
        .request(cmd::CommitRun{ctx.run_id, RunStatus::Completed, completed_at, std::move(stats)})
        .context("CommitRun(Completed)");
}

// A run that fails hard, or whose commit the writer refuses for the batch's integrity, rolls its
// open batch back, and the failure findings sent into it with it. Once the run row is marked
// failed they are written, each in a transaction of its own as the post-run findings are, so that
// what is stored explains the failure.
void persist_failure_findings_after_failure(RunContext& ctx, const LoopResult& loop) {
    std::size_t stored = 0;
    for (const storage::FindingRecord& finding : loop.failure_findings) {
        auto persisted = ctx.sender().request(cmd::PersistPostRunFinding{finding});
        if (persisted.ok()) {
            ++stored;
            continue;
        }
        // A writer that refuses one refuses the rest for the same cause: said once.
        base::log::warn(kRunTarget, "failure findings of the failed run not stored",
                        {{"run_id", ctx.run_id}, {"finding_id", finding.id}, {"error", persisted.error().joined()}});
        break;
    }
    if (stored == 0) return;
    base::log::info(kRunTarget, "persisted failure findings of the failed run",
                    {{"run_id", ctx.run_id}, {"finding_count", std::to_string(stored)}});
}

void refresh_statistics(const RunContext& ctx) {
    auto refreshed = post_commit::refresh_planner_statistics(ctx.database_path);
    if (!refreshed.ok())
        base::log::warn(kRunTarget, "planner statistics refresh failed (run already committed successfully)",
                        {{"run_id", ctx.run_id}, {"error", refreshed.error().joined(": ")}});
}

} // namespace

void derive_soft_failure(RunContext& ctx, const std::vector<std::string>& crashes) {
    if (!ctx.failure.none() || crashes.empty()) return;
    std::string entries;
    for (const auto& crash : crashes) {
        if (!entries.empty()) entries += "; ";
        entries += crash;
    }
    ctx.failure.set_soft(fmt::format("{} plugin(s) crashed: {}", crashes.size(), entries));
}

base::Result<TailOutcome> finish_run(RunContext& ctx, LoopResult& loop) {
    derive_soft_failure(ctx, loop.crashes);
    progress::write_progress_snapshot(ctx.progress, "clustering");
    TailOutcome tail;
    // Taken from the run once: the identity plan made during the flush and the passes after the
    // commit read the same inputs.
    post_commit::PostCommitInputs post = post_commit_inputs(ctx, loop);
    if (!ctx.failure.hard())
        run_clustering(ctx, loop.counters, post, tail);
    else
        base::release_free_memory();
    if (!ctx.failure.hard()) tail.run_emission = run_tracker_emission_stage(ctx, loop);
    if (ctx.options.prune_unseen && !ctx.failure.hard()) tail.prune_outcome = run_prune_stage(ctx);

    std::string completed_at = base::now_instant_text();
    auto closed = terminal_command(ctx, loop, tail, completed_at);
    if (!closed.ok() || ctx.failure.hard()) persist_failure_findings_after_failure(ctx, loop);
    QM_TRY(std::move(closed));
    // Retired before the passes that read subsystems, so that no fact lands on a subsystem that
    // is about to go.
    if (!ctx.failure.hard()) run_subsystem_retirement_stage(ctx, tail.current_subsystem_ids);
    if (ctx.failure.none()) {
        tail.post_emission = run_post_commit_stage(ctx, std::move(post));
        tail.graph_totals = read_graph_totals(ctx.reader);
    }
    QM_TRY(join_writer(ctx));
    // Last, once the commit and every pass that writes are done: the planner's statistics.
    if (!ctx.failure.hard()) refresh_statistics(ctx);
    return tail;
}

base::Result<void> join_writer(RunContext& ctx) {
    // Closed first, so that the writer's connection is the last on the index: it checkpoints the
    // log and removes it as it closes, which a read-only connection cannot do.
    ctx.reader = base::Error("the run's read connection is closed");
    if (!ctx.writer) return base::ok();
    { storage::writer::WriterSender dropped = std::move(ctx.writer->sender); }
    auto joined = ctx.writer->join_handle.join();
    ctx.writer.reset();
    if (joined.ok()) return base::ok();
    if (const auto* panic = joined.error().find<storage::writer::WriterPanic>())
        // required text
        return base::fail(fmt::format("writer actor panic: {}", panic->text));
    return std::move(joined).take_error();
}

} // namespace quillmark::analyze::run
