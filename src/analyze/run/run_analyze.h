// `quillmark analyze`: one run from the target check to the completion report.
#pragma once

#include "analyze/run/run_options.h"
#include "base/errors/result.h"

namespace quillmark::analyze::run {

// The run. An error is the chain the command line prints (a failed run reads "analyze run {}
// failed — {}"); the outcome carries the text for standard output, or exit status 78 after a
// refused secret override. The lock, the writer and every thread are released on every path.
base::Result<AnalyzeOutcome> run_analyze(const AnalyzeOptions& options);

} // namespace quillmark::analyze::run
