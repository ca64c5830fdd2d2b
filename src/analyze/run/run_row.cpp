// The run row's opening command, built from copies of the run's values.
#include "analyze/run/run_row.h"

namespace quillmark::analyze::run {

base::Result<void> begin_or_resume_run(storage::writer::WriterSender& writer, const RunRowInput& input) {
    namespace cmd = storage::writer::cmd;
    if (input.resume) return writer.request(cmd::ResumeRun{input.run_id}).context("ResumeRun");
    return writer.request(cmd::BeginRun{input.run_id, input.started_at, input.config, input.analyzed_at_commit})
        .context("BeginRun");
}

} // namespace quillmark::analyze::run
