/*
 * Starts a child process with its standard output on a pipe and reads that pipe under one
 * deadline, fixed at the start and used by both the polls and the final wait. A caller may put off
 * the reading, but the time in between counts against the deadline. finish alternates poll with
 * drain, and only an end of output followed by an exit in time spares the child the kill.
 * finish_text collects the chunks under a size limit on top of it.
 */
#include "mcp/tools/status/git_command.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "base/os_error.h"

namespace quillmark::mcp::index_diff {
namespace {

int millis_left(base::Deadline deadline) {
    // Rounded up, so 0.3 ms left gives a poll of 1 ms; 0 comes back only once the deadline is
    // reached, which finish takes as its sign to give up.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

enum class Read { More, End, Stop, Error };

// Drains what the pipe holds now. A failed read is no end of output: the listing would look
// whole though cut.
Read drain(int fd, std::vector<char>& buffer, const std::function<bool(std::string_view)>& consume) {
    // The descriptor must be non-blocking: EAGAIN is what hands control back to the poll loop once
    // the pipe is empty.
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return Read::More;
        if (n < 0) return Read::Error;
        if (n == 0) return Read::End;
        if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return Read::Stop;
    }
}

} // namespace

base::Result<StartedGit> StartedGit::start(base::ProcessSpec spec, std::chrono::milliseconds deadline_after) {
    spec.stdin_mode = base::Stdio::Null;
    spec.stdout_mode = base::Stdio::Pipe;
    spec.stderr_mode = base::Stdio::Null;
    spec.own_process_group = true;
    const base::Deadline deadline = std::chrono::steady_clock::now() + deadline_after;
    base::Child child = QM_TRY(base::spawn(spec));
    base::UniqueFd out = child.take_stdout();
    return StartedGit(std::move(child), std::move(out), deadline);
}

GitRun StartedGit::finish(const std::function<bool(std::string_view)>& consume) {
    int flags = ::fcntl(m_out.get(), F_GETFL);
    // Without O_NONBLOCK a read could block past the deadline, so a failed fcntl skips the loop
    // and ends in the kill below.
    Read state = flags < 0 || ::fcntl(m_out.get(), F_SETFL, flags | O_NONBLOCK) < 0 ? Read::Stop : Read::More;
    std::vector<char> buffer(65536);
    while (state == Read::More) {
        const int wait = millis_left(m_deadline);
        if (wait == 0) break;
        pollfd fd{m_out.get(), POLLIN, 0};
        int ready = ::poll(&fd, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready > 0) state = drain(m_out.get(), buffer, consume);
    }
    m_out.reset();
    if (state == Read::End) {
        // End of output is not yet an exit: a child can close its output and run on, so the wait
        // has the deadline too. A non-zero exit still counts as finished, with success false.
        auto status = m_child.wait_for(m_deadline);
        if (status.ok() && status.value()) return GitRun{true, status.value()->success()};
    }
    // Stopped by the reader, past the deadline or a failed read: the whole group goes.
    (void)m_child.kill_and_reap();
    return GitRun{};
}

StartedGit::Text StartedGit::finish_text(std::size_t max_bytes) {
    Text out;
    bool over = false;
    const GitRun run = finish([&](std::string_view chunk) {
        // The subtraction cannot wrap, as the text never grows past max_bytes. With a limit of 10
        // and 8 bytes held, a chunk of 2 fits and one of 3 stops the reading.
        if (chunk.size() > max_bytes - out.text.size()) {
            over = true;
            return false;
        }
        out.text.append(chunk);
        return true;
    });
    out.ok = run.finished && run.success && !over;
    if (!out.ok) out.text.clear();
    return out;
}

base::Result<GitRun> run_git(base::ProcessSpec spec, const std::function<bool(std::string_view)>& consume,
                             std::chrono::milliseconds deadline) {
    auto started = QM_TRY(StartedGit::start(std::move(spec), deadline));
    return started.finish(consume);
}

base::Result<GitText> git_text(base::ProcessSpec spec, std::size_t max_bytes, std::chrono::milliseconds deadline) {
    auto started = QM_TRY(StartedGit::start(std::move(spec), deadline));
    return started.finish_text(max_bytes);
}

std::string git_unavailable_reason(const base::Error& error) {
    const auto* spawn = error.find<base::SpawnError>();
    if (spawn == nullptr) return "git unavailable: " + error.message();
    // A zero error number means there is no system error text to give, so the spawn error's own
    // reason is used instead.
    if (spawn->error_number != 0) return "git unavailable: " + base::os_error_text(spawn->error_number);
    return "git unavailable: " + spawn->reason;
}

} // namespace quillmark::mcp::index_diff
