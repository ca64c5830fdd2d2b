// The tail of an analyze run: the soft-failure reason, clustering and the tracker hand-over
// unless the run already failed hard, the statistics and the one terminal writer command, the
// post-commit passes after a completed commit, the writer's join, then the planner statistics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyze/run/plugin_loop.h"
#include "analyze/run/run_context.h"
#include "analyze/run/run_report.h"
#include "analyze/run/tail_outcome.h"
#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::analyze::run {

// "{n} plugin(s) crashed: {entries joined by "; "}" when crashes are the run's only failure.
void derive_soft_failure(RunContext& ctx, const std::vector<std::string>& crashes);

// From the soft-failure reason to the joined writer, over what the plug-in loop gave (clustering
// adds its subsystems and membership edges to the loop's counters). An error is a failed
// terminal command (under its label) or a failed join; the run's own failure stays in ctx.failure.
base::Result<TailOutcome> finish_run(RunContext& ctx, LoopResult& loop);

// Drops the run's sender and joins the writer; a panicked actor is "writer actor panic: {}".
base::Result<void> join_writer(RunContext& ctx);

} // namespace quillmark::analyze::run
