// Dispatch of one plug-in: its run on a task of its own, the receive loop that streams every
// file batch to the writer and releases held-back edges once both ends are stored, and the
// decision between a completed plug-in, a crash (recorded; the crash-loop breaker may end the
// loop) and a writer rejection (the run will fail).
#pragma once

#include "analyze/run/run_context.h"
#include "analyze/run/run_gate.h"

namespace quillmark::analyze::run {

// True when the plug-in loop goes on with the next plug-in.
bool dispatch_plugin(RunContext& ctx, const plugin::discovery::DiscoveredPlugin& plugin, DispatchPlan plan);

} // namespace quillmark::analyze::run
