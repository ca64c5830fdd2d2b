// What the run records of a plug-in's end: its host findings as failure findings of the run,
// and for a crash the crash fact, the crash list entry and the crash-loop breaker's event.
#pragma once

#include <string_view>
#include <vector>

#include "analyze/plugins/plugin_batch.h"
#include "analyze/run/run_context.h"

namespace quillmark::analyze::run {

// Each finding on the core file entity its "anchor_file_path" names, else on the project anchor.
void record_host_findings(RunContext& ctx, std::string_view plugin_id,
                          const std::vector<plugin::records::HostFinding>& findings);

// The crash fact is left out when the run killed the plug-in at a deadline: its time-out
// finding says so already. False when the breaker tripped and the plug-in loop must end.
bool record_crash(RunContext& ctx, std::string_view plugin_id, const plugins::PluginRunOutcome& outcome);

} // namespace quillmark::analyze::run
