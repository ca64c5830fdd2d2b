// The capture loop: non-blocking pipes polled together, each drained until it would block.
#include "base/process/capture_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

#include "base/errors/os_error.h"

namespace quillmark::base {
namespace {

// One thread serves all of a child's pipes, so the child cannot hang on a full output pipe while
// its input is still being written. `run_loop` makes the pipes non-blocking, polls the open ones
// and passes the ready ones to `feed` or `drain`, until all are closed, the deadline passes, a
// consumer stops, input is refused or an error occurs. A reset descriptor is how a stream is
// marked finished, and `capture_child_streams` resets those left over on return. This size bounds
// each single read and write.
constexpr std::size_t kChunk = 65536;

Result<void> set_nonblocking(const UniqueFd& fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    // The flags read above are kept and only O_NONBLOCK is added; setting it alone would clear
    // other status flags such as O_APPEND.
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) return os_error(errno);
    return ok();
}

// Poll timeout until `deadline` (never rounding down to a busy spin), or forever.
int timeout_ms(const std::optional<Deadline>& deadline) {
    if (!deadline) return -1;
    // With 0.3 ms left this gives 1, so 0 means the deadline has been reached, which `run_loop`
    // relies on. A wait cut to INT_MAX merely wakes early and is computed again.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

Error stream_error(CaptureStreamError::Stream stream, int error_number) {
    return os_error(error_number).wrap(CaptureStreamError{stream, error_number});
}

// Stop means that the consumer returned false. More covers both a pipe that is empty for now and
// one that has ended; the descriptor tells them apart.
enum class Drain { More, Stop };

// Reads what is there; closes the stream at its end, or at a failed read it survives.
Result<Drain> drain(CaptureSource& source, std::vector<char>& buffer) {
    while (true) {
        ssize_t n = ::read(source.fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return Drain::More;
        if (n < 0 && source.failure_ends) return stream_error(source.stream, errno);
        // Zero is end of file; a negative count gets here only when `failure_ends` is off, and is
        // then treated the same way.
        if (n <= 0) {
            source.fd.reset();
            return Drain::More;
        }
        // The view points into a buffer that the next read overwrites, so a consumer must copy
        // what it wants to keep.
        if (!source.consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return Drain::Stop;
    }
}

// Writes what the pipe takes; closes it when all is written or the child stopped reading.
Result<void> feed(CaptureFeed& input) {
    while (input.written < input.bytes.size()) {
        // For 100000 bytes the first write offers 65536 and, if all are taken, the next 34464.
        // After a short write, `written` marks where to resume.
        std::size_t len = std::min(kChunk, input.bytes.size() - input.written);
        ssize_t n = ::write(input.fd.get(), input.bytes.data() + input.written, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return ok();
        // Leaves `written` short of the size, which `run_loop` later reads as refused input. EPIPE
        // is seen only if SIGPIPE does not end the process first.
        if (n < 0 && errno == EPIPE) break;
        if (n < 0) return stream_error(CaptureStreamError::Stream::Stdin, errno);
        input.written += static_cast<std::size_t>(n);
    }
    // Closing the pipe is what lets the child see the end of its input.
    input.fd.reset();
    return ok();
}

Result<CaptureEnd> run_loop(CaptureFeed* input, std::span<CaptureSource> sources, std::optional<Deadline> deadline) {
    if (input && input->fd) QM_TRY_CTX(set_nonblocking(input->fd), "make child pipes non-blocking");
    for (CaptureSource& source : sources) {
        if (!source.fd) continue;
        // A pipe left blocking could stall the whole loop inside `drain`, so failure here either
        // ends the capture or drops that stream.
        if (source.failure_ends) QM_TRY_CTX(set_nonblocking(source.fd), "make child pipes non-blocking");
        else if (!set_nonblocking(source.fd).ok()) source.fd.reset();
    }
    // With nothing to write, the pipe is closed at once rather than after a first poll.
    if (input && input->bytes.size() <= input->written) input->fd.reset();

    std::vector<char> buffer(kChunk);
    std::vector<pollfd> fds;
    const auto open = [&] {
        return (input && input->fd) ||
               std::any_of(sources.begin(), sources.end(), [](const CaptureSource& s) { return bool(s.fd); });
    };
    while (open()) {
        int wait = timeout_ms(deadline);
        // A poll that times out reports no events, so control comes back here and the next
        // computed wait of 0 ends the loop.
        if (wait == 0) return CaptureEnd::TimedOut;
        // Rebuilt each round because streams close along the way.
        fds.clear();
        if (input && input->fd) fds.push_back({input->fd.get(), POLLOUT, 0});
        for (const CaptureSource& source : sources)
            if (source.fd) fds.push_back({source.fd.get(), POLLIN, 0});
        int ready = ::poll(fds.data(), fds.size(), wait);
        // The retry computes the wait from the deadline again, so signals cannot extend it.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return os_error(errno).context("poll child pipes");
        bool stopped = false;
        for (const pollfd& polled : fds) {
            // Hang-up and error events also count as ready; the read or write that follows finds
            // out what happened.
            if (polled.revents == 0) continue;
            if (input && input->fd && polled.fd == input->fd.get()) {
                QM_TRY(feed(*input));
                continue;
            }
            for (CaptureSource& source : sources)
                if (source.fd && polled.fd == source.fd.get() && QM_TRY(drain(source, buffer)) == Drain::Stop)
                    stopped = true;
        }
        // Checked only after the round, so other streams that were ready have been drained too.
        if (stopped) return CaptureEnd::Stopped;
        // Without `refusal_ends`, the loop goes on collecting output after the child closes its
        // input.
        if (input && !input->fd && input->written < input->bytes.size() && input->refusal_ends)
            return CaptureEnd::InputRefused;
    }
    return CaptureEnd::Drained;
}

} // namespace

Result<CaptureEnd> capture_child_streams(CaptureFeed* input, std::span<CaptureSource> sources,
                                         std::optional<Deadline> deadline) {
    auto end = run_loop(input, sources, deadline);
    if (input) input->fd.reset();
    for (CaptureSource& source : sources) source.fd.reset();
    return end;
}

std::function<bool(std::string_view)> keep_bytes(std::string& bytes, std::optional<std::size_t> cap, bool* truncated) {
    // `bytes` and `truncated` are held by reference and pointer, so both must outlive the returned
    // function.
    return [&bytes, cap, truncated](std::string_view chunk) {
        // The inner minimum keeps the unsigned subtraction from wrapping when `bytes` already
        // exceeds the cap. With cap 10, 8 bytes held and a chunk of 5, room is 2, so 2 bytes are
        // kept and `truncated` is set.
        std::size_t room = cap ? *cap - std::min(*cap, bytes.size()) : chunk.size();
        std::size_t keep = std::min(room, chunk.size());
        bytes.append(chunk.data(), keep);
        if (keep < chunk.size() && truncated != nullptr) *truncated = true;
        // Returning true even at the cap keeps the pipe being read, so the child does not block on
        // it.
        return true;
    };
}

} // namespace quillmark::base
