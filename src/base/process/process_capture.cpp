// run_capture: one poll loop feeds the child's input and drains its output and error streams
// together, so neither side can block the other however much each writes, and a deadline
// ends it all by killing the process group.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "base/errors/os_error.h"
#include "base/process/process.h"

namespace quillmark::base {
namespace {

constexpr std::size_t kChunk = 65536;

Result<void> set_nonblocking(const UniqueFd& fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return os_error(errno);
    return ok();
}

// Poll timeout until `deadline` (never rounding down to a busy spin), or forever.
int timeout_ms(const std::optional<Deadline>& deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

struct Sink {
    UniqueFd fd;
    std::string* bytes;
    std::optional<std::size_t> cap;
    bool* truncated;
    CaptureStreamError::Stream stream;
};

Error stream_error(CaptureStreamError::Stream stream, int error_number) {
    return os_error(error_number).wrap(CaptureStreamError{stream, error_number});
}

// Reads what is there; closes the stream at its end.
Result<void> drain(Sink& sink, std::vector<char>& buffer) {
    while (true) {
        ssize_t n = ::read(sink.fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return ok();
        if (n < 0) return stream_error(sink.stream, errno);
        if (n == 0) {
            sink.fd.reset();
            return ok();
        }
        std::size_t room = sink.cap ? *sink.cap - std::min(*sink.cap, sink.bytes->size()) : static_cast<std::size_t>(n);
        std::size_t keep = std::min(room, static_cast<std::size_t>(n));
        sink.bytes->append(buffer.data(), keep);
        if (keep < static_cast<std::size_t>(n)) *sink.truncated = true;
    }
}

// Writes what the pipe takes; closes it when all is written or the child stopped reading.
Result<void> feed(UniqueFd& fd, std::string_view bytes, std::size_t& written) {
    while (written < bytes.size()) {
        std::size_t len = std::min(kChunk, bytes.size() - written);
        ssize_t n = ::write(fd.get(), bytes.data() + written, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return ok();
        if (n < 0 && errno == EPIPE) break;
        if (n < 0) return stream_error(CaptureStreamError::Stream::Stdin, errno);
        written += static_cast<std::size_t>(n);
    }
    fd.reset();
    return ok();
}

} // namespace

Result<CapturedOutput> run_capture(const ProcessSpec& spec, std::string_view stdin_bytes,
                                   std::optional<Deadline> deadline, CaptureLimits caps, UnreadInput unread) {
    using Stream = CaptureStreamError::Stream;
    ProcessSpec piped = spec;
    piped.stdin_mode = piped.stdout_mode = piped.stderr_mode = Stdio::Pipe;
    Child child = QM_TRY(spawn(piped));

    CapturedOutput out;
    UniqueFd input = child.take_stdin();
    Sink sinks[2] = {{child.take_stdout(), &out.stdout_bytes, caps.stdout_bytes, &out.stdout_truncated, Stream::Stdout},
                     {child.take_stderr(), &out.stderr_bytes, caps.stderr_bytes, &out.stderr_truncated, Stream::Stderr}};
    for (const UniqueFd* fd : {&input, &sinks[0].fd, &sinks[1].fd})
        QM_TRY_CTX(set_nonblocking(*fd), "make child pipes non-blocking");
    std::size_t& written = out.stdin_written;
    if (stdin_bytes.empty()) input.reset();
    bool input_refused = false;

    std::vector<char> buffer(kChunk);
    // A failure below returns early; dropping `child` then kills its group and reaps it.
    while (input || sinks[0].fd || sinks[1].fd) {
        int wait = timeout_ms(deadline);
        if (wait == 0) {
            out.timed_out = true;
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        if (input) fds[count++] = {input.get(), POLLOUT, 0};
        for (auto& sink : sinks)
            if (sink.fd) fds[count++] = {sink.fd.get(), POLLIN, 0};
        int ready = ::poll(fds, count, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return os_error(errno).context("poll child pipes");
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (input && fds[i].fd == input.get()) {
                QM_TRY(feed(input, stdin_bytes, written));
                continue;
            }
            for (auto& sink : sinks)
                if (sink.fd && fds[i].fd == sink.fd.get()) QM_TRY(drain(sink, buffer));
        }
        if (!input && written < stdin_bytes.size() && unread == UnreadInput::EndRun) {
            input_refused = true;
            break;
        }
    }

    if (!out.timed_out && !input_refused && !deadline) {
        out.status = QM_TRY(child.wait());
        return out;
    }
    if (!out.timed_out && !input_refused) {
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
