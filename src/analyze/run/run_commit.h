// The tail of an analyze run: the soft-failure reason, clustering and the tracker hand-over
// unless the run already failed hard, the statistics and the one terminal writer command, the
// post-commit passes after a completed commit, the writer's join, then the planner statistics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyze/run/run_context.h"
#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::analyze::run {

// What the tail of the run made, for the statistics and the completion report.
struct TailOutcome {
    base::Json clustering_summary = nullptr; // null when clustering did not run or failed
    // The subsystems this run's clustering stands for; absent when clustering did not run, was
    // disabled or failed, and then no earlier subsystem is retired.
    std::optional<std::vector<std::string>> current_subsystem_ids;
    base::Json run_emission = nullptr;  // the run-findings emission block; null when it did not run
    base::Json prune_outcome = nullptr; // --prune-unseen's outcome; null when it did not run
    base::Json post_emission = nullptr; // the post-run emission block; null when it did not run
};

// "{n} plugin(s) crashed: {entries joined by "; "}" when crashes are the run's only failure.
void derive_soft_failure(RunContext& ctx);

// From the soft-failure reason to the joined writer. An error is a failed terminal command
// (under its label) or a failed join; the run's own failure stays in ctx.failure.
base::Result<TailOutcome> finish_run(RunContext& ctx);

// Drops the run's sender and joins the writer; a panicked actor is "writer actor panic: {}".
base::Result<void> join_writer(RunContext& ctx);

} // namespace quillmark::analyze::run
