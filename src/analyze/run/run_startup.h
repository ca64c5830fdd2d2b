// The start of an analyze run, up to plug-in discovery: the target and store checks, the run
// lock, the index prepared and swept, the settings, the writer, the run's identity and commit
// facts, the first progress snapshot and discovery itself.
#pragma once

#include <string>

#include "analyze/run/run_context.h"
#include "base/errors/result.h"

namespace quillmark::analyze::run {

// Every failure returns at once; no run row exists yet.
base::Result<void> start_run(RunContext& ctx);

// The run id: --resume, else --run-id (unchecked), else a fresh version 4 UUID.
base::Result<std::string> choose_run_id(const AnalyzeOptions& options);

// Starts the first plug-in's process when the run will give it every walked file (a full run,
// or an index without prior-index rows), so that its start-up runs beside the walk and the
// secret scan; a failure to start is kept for the dispatch to report.
void start_first_plugin_early(RunContext& ctx);

// "core:project:" and the root directory's name ("root" when it has none or it is not UTF-8).
// A name the id grammar refuses has each ':' written as '_'.
std::string project_anchor_id(const std::filesystem::path& project_root);

} // namespace quillmark::analyze::run
