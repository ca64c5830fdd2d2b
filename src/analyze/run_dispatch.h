// Dispatch of one plug-in: its run on a task of its own, the receive loop that streams every
// file batch to the writer and releases held-back edges once both ends are stored, and the
// decision between a completed plug-in, a crash (recorded; the crash-loop breaker may end the
// loop) and a writer rejection (the run will fail).
#pragma once

#include "analyze/run_context.h"
#include "analyze/run_gate.h"

namespace quillmark::analyze {

// True when the plug-in loop goes on with the next plug-in.
bool dispatch_plugin(RunContext& ctx, const plugin::discovery::DiscoveredPlugin& plugin, DispatchPlan plan);

// The host findings of a plug-in as failure findings of the run, each on the core file entity
// its "anchor_file_path" names, else on the project anchor.
void record_host_findings(RunContext& ctx, std::string_view plugin_id,
                          const std::vector<plugin::host::HostFinding>& findings);

// A crashed plug-in: its findings, the crash fact (unless the run killed it at a deadline,
// which its time-out finding says already), the crash list entry and the breaker's event.
// False when the breaker tripped.
bool record_crash(RunContext& ctx, std::string_view plugin_id, const PluginRunOutcome& outcome);

} // namespace quillmark::analyze
