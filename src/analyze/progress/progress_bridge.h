// The per-file loop's view of the run's progress reporter: a snapshot and a heartbeat for the
// file being analysed, and the processed-file count.
#pragma once

#include <memory>

#include "analyze/plugins/plugin_batch.h"
#include "analyze/progress/progress.h"

namespace quillmark::analyze::progress {

// Nothing when the run writes no progress file.
std::shared_ptr<plugins::PluginProgress> plugin_progress(const SharedProgress& reporter);

} // namespace quillmark::analyze::progress
