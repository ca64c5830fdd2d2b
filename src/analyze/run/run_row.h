// Opening the run's row in the index: a fresh row (BeginRun) or, with --resume, the existing
// row reopened under the same id (ResumeRun). Either way the writer holds the run as active.
#pragma once

#include <optional>
#include <string>

#include "base/errors/result.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::analyze::run {

struct RunRowInput {
    std::string run_id;
    std::string started_at;
    std::string config; // the serialised analysis settings
    std::optional<std::string> analyzed_at_commit;
    bool resume = false;
};

// Sends one command and awaits its reply; a failure carries the label "BeginRun" or "ResumeRun".
base::Result<void> begin_or_resume_run(storage::writer::WriterSender& writer, const RunRowInput& input);

} // namespace quillmark::analyze::run
