// run_capture: the capture loop over all three pipes of a child started for it, its output and
// error kept up to their caps, and the child reaped or, past the deadline, killed with its group.
#include <utility>

#include "base/process/capture_loop.h"
#include "base/process/process.h"

namespace quillmark::base {

Result<CapturedOutput> run_capture(const ProcessSpec& spec, std::string_view stdin_bytes,
                                   std::optional<Deadline> deadline, CaptureLimits caps, UnreadInput unread) {
    using Stream = CaptureStreamError::Stream;
    ProcessSpec piped = spec;
    piped.stdin_mode = piped.stdout_mode = piped.stderr_mode = Stdio::Pipe;
    Child child = QM_TRY(spawn(piped));

    CapturedOutput out;
    CaptureFeed input{child.take_stdin(), stdin_bytes, 0, unread == UnreadInput::EndRun};
    CaptureSource sources[2] = {
        {child.take_stdout(), keep_bytes(out.stdout_bytes, caps.stdout_bytes, &out.stdout_truncated), Stream::Stdout},
        {child.take_stderr(), keep_bytes(out.stderr_bytes, caps.stderr_bytes, &out.stderr_truncated), Stream::Stderr}};
    // A failure returns early; dropping `child` then kills its group and reaps it.
    const CaptureEnd end = QM_TRY(capture_child_streams(&input, sources, deadline));
    out.stdin_written = input.written;
    out.timed_out = end == CaptureEnd::TimedOut;

    if (end == CaptureEnd::Drained && !deadline) {
        out.status = QM_TRY(child.wait());
        return out;
    }
    if (end == CaptureEnd::Drained) {
        auto status = QM_TRY(child.wait_for(*deadline));
        if (status) {
            out.status = *status;
            return out;
        }
        out.timed_out = true;
    }
    out.status = QM_TRY(child.kill_and_reap());
    return out;
}

} // namespace quillmark::base
