// One poll loop over the child's three pipes serves every operation, so a child that writes a
// lot while the test is still writing can never block either side.
#include "support/serve_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "support/must.h"
#include "support/run_program.h"

namespace quillmark::testing {
namespace {

constexpr std::size_t kChunk = 65536;

base::Child start(const std::vector<std::string>& args, const ProgramOptions& options) {
    // A write to a child that stopped reading must come back as EPIPE, not end the test binary.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    std::vector<std::string> command = args;
    command.insert(command.begin(), "serve");
    base::ProcessSpec spec = quillmark_spec(command, options);
    // The ServeSession constructor takes all three streams from the child, so each must be a pipe.
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = base::Stdio::Pipe;
    return must(base::spawn(spec), "start quillmark serve");
}

// drain reads and pump_once writes until EAGAIN; on a blocking pipe those loops would hang past
// the deadline.
void set_nonblocking(const base::UniqueFd& fd) {
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error("make the serve pipes non-blocking");
}

// Appends what the pipe holds now; closes it at its end.
void drain(base::UniqueFd& fd, std::string& into) {
    char buffer[kChunk];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // End of stream and a read error are treated alike. The descriptor made invalid here is
        // how the other methods learn that the stream is over.
        if (n <= 0) {
            fd.reset();
            return;
        }
        into.append(buffer, static_cast<std::size_t>(n));
    }
}

int ms_until(base::Deadline deadline) {
    // Rounding up turns 0.4 ms left into 1, as 0 means to pump that the deadline has passed.
    // Negative values become 0, since poll would wait forever on them.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

base::Deadline after(std::chrono::milliseconds span) { return std::chrono::steady_clock::now() + span; }

} // namespace

ServeSession::ServeSession(const std::vector<std::string>& args, const ProgramOptions& options)
    : m_child(start(args, options)), m_in(m_child.take_stdin()), m_out(m_child.take_stdout()), m_err(m_child.take_stderr()) {
    for (const auto* fd : {&m_in, &m_out, &m_err}) set_nonblocking(*fd);
}

void ServeSession::pump_once(int timeout_ms) {
    pollfd fds[3];
    nfds_t count = 0;
    // Standard input is polled only while bytes are queued; an idle pipe is usually writable, and
    // poll would return at once again and again.
    if (m_in && !m_pending_in.empty()) fds[count++] = {m_in.get(), POLLOUT, 0};
    if (m_out) fds[count++] = {m_out.get(), POLLIN, 0};
    if (m_err) fds[count++] = {m_err.get(), POLLIN, 0};
    if (count == 0) return;
    if (::poll(fds, count, timeout_ms) <= 0) return;
    for (nfds_t i = 0; i < count; ++i) {
        // poll also reports POLLHUP and POLLERR unasked, so any event leads to a read or write,
        // which then meets the end or the error itself.
        if (fds[i].revents == 0) continue;
        // Streams are matched by descriptor because their slots shift when one is left out.
        if (m_out && fds[i].fd == m_out.get()) drain(m_out, m_out_bytes);
        else if (m_err && fds[i].fd == m_err.get()) drain(m_err, m_err_bytes);
        else if (m_in && fds[i].fd == m_in.get()) {
            while (!m_pending_in.empty()) {
                ssize_t n = ::write(m_in.get(), m_pending_in.data(), std::min(kChunk, m_pending_in.size()));
                if (n < 0 && errno == EINTR) continue;
                // The pipe is full; the rest stays queued for the next round.
                if (n < 0 && errno == EAGAIN) break;
                if (n < 0) {
                    // Clearing the queue lets the wait in write() finish at once, and the flag
                    // tells this apart from success. It is never reset, so later writes report
                    // false too.
                    m_input_refused = true;
                    m_pending_in.clear();
                    break;
                }
                m_pending_in.erase(0, static_cast<std::size_t>(n));
            }
        }
    }
}

template <class Done>
bool ServeSession::pump(base::Deadline deadline, Done done) {
    // `done` is tested before polling, so bytes buffered by an earlier call can satisfy it without
    // waiting.
    while (!done()) {
        bool waiting_on_pipe = (m_in && !m_pending_in.empty()) || m_out || m_err;
        int left = ms_until(deadline);
        // With the outputs closed and nothing to send, no further event can change the answer, so
        // this returns before the deadline.
        if (!waiting_on_pipe || left == 0) return done();
        pump_once(left);
    }
    return true;
}

bool ServeSession::write(std::string_view bytes) {
    if (!m_in) return false;
    // Bytes left over from a write that timed out go out first, which keeps the order.
    m_pending_in.append(bytes);
    bool written = pump(after(kDeadline), [&] { return m_pending_in.empty(); });
    return written && !m_input_refused;
}

std::optional<std::string> ServeSession::read_line() {
    pump(after(kDeadline), [&] { return m_out_bytes.find('\n') != std::string::npos; });
    std::size_t end = m_out_bytes.find('\n');
    // A last line without a line feed is not returned; it stays visible through out().
    if (end == std::string::npos) return std::nullopt;
    std::string line = m_out_bytes.substr(0, end);
    m_out_bytes.erase(0, end + 1);
    return line;
}

std::optional<std::string> ServeSession::read_frame() {
    // The length of the whole frame once its header block is in, else none.
    auto frame_size = [&]() -> std::optional<std::size_t> {
        std::size_t blank = m_out_bytes.find("\r\n\r\n");
        if (blank == std::string::npos) return std::nullopt;
        const std::string_view name = "Content-Length:";
        std::size_t at = m_out_bytes.find(name);
        // A name found past the blank line belongs to the body or a later frame, so this header
        // block counts as a frame without a body.
        if (at == std::string::npos || at > blank) return blank + 4;
        // For "Content-Length: 5" the blank line starts at index 17, and the frame is 17 + 4 + 5 =
        // 26 bytes long.
        return blank + 4 + std::strtoull(m_out_bytes.c_str() + at + name.size(), nullptr, 10);
    };
    pump(after(kDeadline), [&] {
        auto size = frame_size();
        return size && m_out_bytes.size() >= *size;
    });
    auto size = frame_size();
    if (!size || m_out_bytes.size() < *size) return std::nullopt;
    std::string frame = m_out_bytes.substr(0, *size);
    m_out_bytes.erase(0, *size);
    return frame;
}

void ServeSession::close_stdin() {
    // Input still queued after a timed-out write is dropped, not flushed.
    m_pending_in.clear();
    m_in.reset();
}

// Bytes already read stay in m_out_bytes, but still_running_after reports false from here on.
void ServeSession::close_stdout() { m_out.reset(); }

void ServeSession::signal(int signal, bool group) {
    if (group) {
        must(m_child.kill_group(signal), "signal the serve process group");
        return;
    }
    if (::kill(m_child.pid(), signal) != 0) throw std::runtime_error("signal quillmark serve");
}

bool ServeSession::wait_for_stderr(std::string_view text, std::chrono::milliseconds timeout) {
    return pump(after(timeout), [&] { return m_err_bytes.find(text) != std::string::npos; });
}

bool ServeSession::still_running_after(std::chrono::milliseconds settle) {
    pump(after(settle), [&] { return !m_out; });
    if (!m_out) return false;
    auto status = m_child.try_wait();
    return status.ok() && !status.value().has_value();
}

std::optional<int> ServeSession::wait(std::chrono::milliseconds timeout) {
    base::Deadline deadline = after(timeout);
    // Both outputs are read to their end first, because a child blocked on a full pipe could not
    // exit. Standard input is left open, so a child that waits for its end needs close_stdin
    // beforehand.
    pump(deadline, [&] { return !m_out && !m_err; });
    auto status = must(m_child.wait_for(deadline), "wait for quillmark serve");
    if (!status) {
        (void)m_child.kill_and_reap();
        return std::nullopt;
    }
    if (auto code = status->code()) return *code;
    // A child ended by SIGTERM, signal 15, gives 143.
    return 128 + status->signal().value_or(0);
}

} // namespace quillmark::testing
