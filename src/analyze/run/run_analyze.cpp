// The analyze run's phases in order, with the three branches after plug-in discovery.
#include "analyze/run/run_analyze.h"

#include <exception>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "analyze/plugins/plugin_timeouts.h"
#include "analyze/run/run_commit.h"
#include "analyze/run/run_context.h"
#include "analyze/run/run_dispatch.h"
#include "analyze/run/run_gate.h"
#include "analyze/run/run_precommit.h"
#include "analyze/run/run_report.h"
#include "analyze/run/run_row.h"
#include "analyze/run/run_snapshot.h"
#include "analyze/run/run_stages.h"
#include "analyze/run/run_startup.h"
#include "analyze/run/run_stats.h"
#include "analyze/walk/source_walk.h"
#include "analyze/walk/source_walk_finding.h"
#include "base/log/log.h"
#include "base/runtime/heap_trim.h"
#include "base/time/time.h"

namespace quillmark::analyze::run {
namespace {

namespace cmd = storage::writer::cmd;

base::Error failed_run(const RunContext& ctx, std::string_view reason) {
    // required text
    return base::fail(fmt::format("analyze run {} failed — {}", ctx.run_id, reason));
}

base::Result<void> open_run_row(RunContext& ctx) {
    return begin_or_resume_run(ctx.sender(), {ctx.run_id, ctx.started_at, ctx.settings_json, ctx.analyzed_commit,
                                              ctx.resumed});
}

// No plug-in: the run row, then FailRun when every manifest failed, else CommitRun
// skipped_no_plugins with the zero counters.
base::Result<AnalyzeOutcome> finish_without_plugins(RunContext& ctx, const Discovery& found) {
    if (!found.errors.empty()) {
        std::string joined;
        for (const auto& error : found.errors) joined += (joined.empty() ? "" : "; ") + error;
        std::string reason = fmt::format("all {} discovered plugin manifest(s) failed to parse: {}",
                                         found.errors.size(), joined);
        base::log::error(kRunTarget, "failing run: discovery errors", {{"run_id", ctx.run_id}, {"reason", reason}});
        QM_TRY(open_run_row(ctx));
        QM_TRY(ctx.sender()
                   .request(cmd::FailRun{ctx.run_id, base::now_instant_text(), reason})
                   .context("FailRun(discovery errors)"));
        QM_TRY(join_writer(ctx));
        return failed_run(ctx, reason);
    }
    base::log::warn(kRunTarget, "no plugins discovered", {{"run_id", ctx.run_id}});
    QM_TRY(open_run_row(ctx));
    QM_TRY(ctx.sender()
               .request(cmd::CommitRun{ctx.run_id, storage::writer::RunStatus::SkippedNoPlugins,
                                       base::now_instant_text(), zero_run_stats()})
               .context("CommitRun(SkippedNoPlugins)"));
    QM_TRY(join_writer(ctx));
    return AnalyzeOutcome{0, fmt::format("analyze complete: run {} skipped_no_plugins\n", ctx.run_id), {}};
}

struct SourceWalk {
    std::vector<std::filesystem::path> files; // walk order
    WalkSummary summary;
};

SourceWalk walk_sources(const RunContext& ctx, const Discovery& found) {
    std::set<std::string> extensions;
    for (const auto& plugin : found.plugins) extensions.merge(lowered_extensions(plugin.manifest));
    walk::SourceWalkResult walked = walk::walk_source_tree(ctx.project_root, extensions);
    SourceWalk walk{std::move(walked.files), {}};
    walk.summary.skipped = walked.skipped.size();
    for (std::size_t i = 0; i < walked.skipped.size() && i < kWalkSampleLimit; ++i)
        walk.summary.samples.push_back(std::move(walked.skipped[i]));
    walk.summary.omitted = walk.summary.skipped - walk.summary.samples.size();
    base::log::info(kRunTarget, "source tree walk complete", {{"file_count", std::to_string(walk.files.size())}});
    // Otherwise the run ends "graph: 0 entities" with nothing above INFO to say why.
    if (walk.files.empty()) {
        std::string read;
        for (const auto& extension : extensions) read += (read.empty() ? "." : ", .") + extension;
        base::log::warn(kRunTarget, "no file in the project matches the extensions the installed plugins read; the "
                                    "index will hold no code",
                        {{"extensions", read}, {"project", ctx.project_root.string()}});
    }
    if (ctx.progress) ctx.progress->set_total_files(walk.files.size());
    progress::write_progress_snapshot(ctx.progress, "analyzing");
    return walk;
}

// The run row and what the plug-in loop starts from.
base::Result<LoopInput> prepare_loop(RunContext& ctx, std::vector<std::filesystem::path> walked_files) {
    LoopInput input;
    input.walked_files = std::move(walked_files);
    // Read before the run row opens: a resumed run is then still the completed run it was.
    if (!ctx.options.no_incremental) input.recorded_fingerprints = plugins::recorded_plugin_fingerprints(ctx.reader);
    QM_TRY(open_run_row(ctx));
    // A full run rewrites every file: until it has completed, none may pass as unchanged (an
    // incremental run forgets its changed files plug-in by plug-in instead).
    if (ctx.options.no_incremental)
        QM_TRY(ctx.sender()
                   .request(cmd::UpsertPriorIndex{{}, base::now_instant_text()})
                   .context("clear the prior index before a full run"));
    input.snapshot = plugins::read_incremental_snapshot(ctx.reader, !ctx.options.no_incremental);
    if (!ctx.options.no_incremental) input.anchor_candidates = load_anchor_candidates(ctx.reader);
    ctx.project_anchor_id = project_anchor_id(ctx.project_root);
    if (ctx.walk.skipped > 0)
        input.findings.push_back(walk::source_walk_skipped_finding(ctx.project_root.string(), ctx.walk.skipped,
                                                             ctx.walk.samples, ctx.walk.omitted,
                                                             ctx.project_anchor_id, ctx.run_id, ctx.started_at));
    input.timeouts = plugins::plugin_timeouts_from_env();
    return input;
}

// The loop consumes its input: the snapshot and the anchors are freed with it, before clustering.
LoopResult run_plugin_loop(RunContext& ctx, Discovery& found, LoopInput input) {
    PluginLoop loop(std::move(input));
    for (const auto& plugin : found.plugins) {
        auto plan = plan_plugin_dispatch(ctx, loop, plugin);
        // A process started ahead for a plug-in given nothing is ended at once; it is only ever the
        // first plug-in's, so each later one is given none.
        if (!plan || ctx.failure.hard()) found.started_plugin.reset();
        if (ctx.failure.hard()) break;
        // The walked files serve only the plans: the last plug-in runs without them (on a loop
        // ended early, they go with it).
        if (&plugin == &found.plugins.back()) loop.input.walked_files = {};
        if (!plan) continue;
        // Only a plan that skips files can leave a skipped one naming what went or what came;
        // then what the plug-in stores is kept for the plan that follows.
        StoredFacts stored;
        const bool may_follow = !plan->skipped.empty();
        if (!dispatch_plugin(ctx, loop, plugin, *plan, std::exchange(found.started_plugin, std::nullopt),
                             may_follow ? &stored : nullptr))
            break;
        // The skipped files whose edges named what the analysed ones no longer declare, or whose
        // source names what they now declare, go through the plug-in too, in a process of their
        // own: a clean run would resolve them otherwise. What their analysis changes in turn (a
        // class whose base now resolves, so its subclasses inherit otherwise) sends further files
        // back, round after round; each round takes files from the skipped ones, so it ends.
        const std::string& plugin_id = plugin.manifest.plugin.plugin_id;
        auto again = may_follow ? plan_dependents_dispatch(ctx, loop, plugin_id, *plan, stored) : std::nullopt;
        bool dispatched = true;
        while (again && !ctx.failure.hard()) {
            StoredFacts stored_again;
            const bool follows = !again->skipped.empty();
            dispatched = dispatch_plugin(ctx, loop, plugin, *again, std::nullopt, follows ? &stored_again : nullptr);
            if (!dispatched) break;
            again = follows ? plan_dependents_dispatch(ctx, loop, plugin_id, *again, stored_again) : std::nullopt;
        }
        if (ctx.failure.hard() || !dispatched) break;
        // What the plug-in's task and stream kept is freed; later phases start from less. After
        // the last plug-in, that is left to the clustering step, which does it while the writer
        // builds the deferred indexes and commits instead of before it sends the writer anything.
        if (&plugin != &found.plugins.back()) base::release_free_memory();
    }
    return std::move(loop.result);
}

// The scanned paths handed to the plug-ins serve only the plug-in loop, the
// anchors of secret findings only their storing before the commit; the clustering step and the
// passes after the commit start without them, but for the anchors' ids, which go with the loop's
// result (finish_run hands their pages back).
void release_loop_inputs(RunContext& ctx, LoopResult& loop) {
    if (ctx.secret) {
        ctx.secret->briefing.scanned = std::make_shared<const plugin::records::ScannedPaths>();
        // The entities they name are the run's own: the retirement after the commit keeps them.
        for (const auto& anchor : ctx.secret->outcome.anchors) loop.secret_anchor_ids.push_back(anchor.second);
        ctx.secret->outcome.anchors = {};
    }
}

ReportInput report_input(const RunContext& ctx, const LoopResult& loop, const TailOutcome& tail) {
    ReportInput input;
    input.run_id = ctx.run_id;
    input.entities_inserted = loop.counters.entities_inserted;
    input.edges_inserted = loop.counters.edges_inserted;
    input.skipped_files = loop.counters.skipped_files;
    std::optional<std::string> run_label = emission_label(tail.run_emission);
    std::optional<std::string> post_label;
    std::optional<EmissionReport> post_report;
    if (!tail.post_emission.is_null()) {
        post_label = emission_label(tail.post_emission);
        post_report = emission_report(tail.post_emission);
    }
    input.label = run_label ? run_label : post_label;
    input.report = merge_emission_reports(emission_report(tail.run_emission), post_report);
    input.totals = tail.graph_totals;
    input.json = ctx.options.json;
    return input;
}

base::Result<AnalyzeOutcome> run_sequence(const AnalyzeOptions& options) {
    // Each phase frees what it built before the next builds its own; the peak of the run is
    // then that of its largest phase rather than the sum of them.
    base::return_free_memory_promptly();
    RunContext ctx;
    ctx.options = options;
    Discovery found = QM_TRY(start_run(ctx));
    if (found.plugins.empty()) return finish_without_plugins(ctx, found);

    SourceWalk walk = walk_sources(ctx, found);
    ctx.walk = std::move(walk.summary);
    ctx.secret = QM_TRY(run_secret_scan_stage(ctx, walk.files));
    if (!ctx.secret) return AnalyzeOutcome{quillmark::secrets::kOverrideRefusedStatus, {}, {}};
    LoopInput input = QM_TRY(prepare_loop(ctx, std::move(walk.files)));

    LoopResult loop = run_plugin_loop(ctx, found, std::move(input));
    if (!ctx.failure.hard()) persist_precommit_findings(ctx, loop);
    release_loop_inputs(ctx, loop);
    TailOutcome tail = QM_TRY(finish_run(ctx, loop));
    if (!ctx.failure.none()) return failed_run(ctx, ctx.failure.reason());
    CompletionReport report = completion_report(report_input(ctx, loop, tail));
    return AnalyzeOutcome{0, std::move(report.summary), std::move(report.json)};
}

} // namespace

base::Result<AnalyzeOutcome> run_analyze(const AnalyzeOptions& options) {
    // The run's lock, writer and threads are released while an exception unwinds; what is left
    // is reported like any other failure instead of leaving the analyze library.
    try {
        return run_sequence(options);
    } catch (const std::exception& e) {
        return base::fail(fmt::format("analyze run aborted by an internal failure: {}", e.what()));
    } catch (...) {
        return base::fail("analyze run aborted by an internal failure");
    }
}

} // namespace quillmark::analyze::run
