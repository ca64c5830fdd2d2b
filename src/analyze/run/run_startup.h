// The start of an analyze run, up to plug-in discovery: the target and store checks, the run
// lock, the index prepared and swept, the settings, the writer, the run's identity and commit
// facts, the first progress snapshot and discovery itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyze/run/run_context.h"
#include "base/errors/result.h"
#include "plugin/discovery/discovery.h"
#include "plugin/host/host.h"

namespace quillmark::analyze::run {

// What the start-up found, for the branches after discovery and the plug-in loop.
struct Discovery {
    std::vector<plugin::discovery::DiscoveredPlugin> plugins; // discovery order
    std::vector<std::string> errors;
    // Whether the index held prior-index rows at the start: without them every walked file goes
    // to the plug-ins.
    bool prior_index_had_rows = true;
    // The first plug-in's process, started before the walk when the run is sure to dispatch to
    // it, so that its start-up overlaps the walk and the secret scan; taken by its dispatch.
    // Dropped unused, it is killed with its group and reaped.
    std::optional<base::Result<plugin::host::PluginHost>> started_plugin;
};

// Every failure returns at once; no run row exists yet.
base::Result<Discovery> start_run(RunContext& ctx);

// The run id: --resume, else --run-id (unchecked), else a fresh version 4 UUID.
base::Result<std::string> choose_run_id(const AnalyzeOptions& options);

// Starts the first plug-in's process when the run will give it every walked file (a full run,
// or an index without prior-index rows), and sends it "initialize", so that its start-up and
// its reading of the project run beside the walk and the secret scan; a failure to start is
// kept for the dispatch to report. Called by start_run.
void start_first_plugin_early(const RunContext& ctx, Discovery& found);

// "core:project:" and the root directory's name ("root" when it has none or it is not UTF-8).
// A name the id grammar refuses has each ':' written as '_'.
std::string project_anchor_id(const std::filesystem::path& project_root);

} // namespace quillmark::analyze::run
