// The run statistics stored in the `stats` column of the runs row: the fourteen zero counters
// of a run without plug-ins, and the full object of a run that went through the plug-in loop.
#pragma once

#include <string>

#include "analyze/run/plugin_loop.h"
#include "analyze/run/run_context.h"
#include "analyze/run/tail_outcome.h"
#include "base/json/json.h"

namespace quillmark::analyze::run {

// {"ambiguous_edges_total":0,...,"unresolved_reference_sites_total":0}, keys in byte order.
std::string zero_run_stats();

// The statistics object of a completed or soft-failed run (`failure_reason` only for a soft
// failure), with the writer's counters as they stand now.
base::Json run_stats(const RunContext& ctx, const LoopResult& loop, const TailOutcome& tail);

} // namespace quillmark::analyze::run
