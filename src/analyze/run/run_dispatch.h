// Dispatch of one plug-in: its run on a task of its own, the receive loop that streams every
// file batch to the writer and releases held-back edges once both ends are stored, and the
// decision between a completed plug-in, a crash (recorded; the crash-loop breaker may end the
// loop) and a writer rejection (the run will fail).
#pragma once

#include "analyze/run/plugin_loop.h"
#include "analyze/run/run_context.h"
#include "analyze/run/run_gate.h"
#include "plugin/host/host.h"

namespace quillmark::analyze::run {

// True when the plug-in loop goes on with the next plug-in. `started` is the plug-in's process
// when the run started it ahead (see start_first_plugin_early). `stored`, when given, receives
// the source path of each entity stored and the imports edges stored, by file.
bool dispatch_plugin(RunContext& ctx, PluginLoop& loop, const plugin::discovery::DiscoveredPlugin& plugin,
                     const DispatchPlan& plan, std::optional<base::Result<plugin::host::PluginHost>> started,
                     StoredFacts* stored = nullptr);

} // namespace quillmark::analyze::run
