/*
 * Splits a byte stream into messages and lets another thread end the wait for more bytes. The
 * first byte after any line ends decides between a line and a Content-Length frame, so both
 * framings can alternate on one stream. Underneath, the source polls the input together with a
 * wake descriptor and reports a wake-up as zero bytes, which the layers above take as the end of
 * input.
 */
#include "mcp/session/stdio_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/errors/os_error.h"
#include "plugin/wire/frame.h"

namespace quillmark::mcp {
namespace {

using plugin::wire::BufferedReader;

bool is_line_start(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '[' || c == '{'; }

base::Error runtime_error(const base::Error& cause) { return stdio_error(McpStdioError::Kind::Runtime, cause.joined()); }

// Reads through the next line feed. Carriage returns are held back as a count until a byte
// other than a line end follows, so trailing ones never count against the ceiling and a run
// of them costs no memory.
ReadResult read_line(BufferedReader& input) {
    std::string body;
    std::size_t held_cr = 0;
    for (;;) {
        auto filled = input.fill();
        if (!filled.ok()) return runtime_error(filled.error());
        std::string_view chunk = filled.value();
        // Input that ends without a line feed still yields the bytes gathered so far as a message.
        if (chunk.empty()) break;
        std::size_t used = 0;
        bool ended = false;
        while (used < chunk.size()) {
            std::size_t stop = chunk.find_first_of("\r\n", used);
            std::size_t plain_end = stop == std::string_view::npos ? chunk.size() : stop;
            if (plain_end > used) {
                // Carriage returns inside the line belong to the body: "a\r\rb\r\n" becomes
                // "a\r\rb", and the last one is dropped with the line feed.
                if (held_cr != 0) body.append(held_cr, '\r');
                held_cr = 0;
                body.append(chunk.substr(used, plain_end - used));
            }
            // Checked after each piece rather than at the line's end, so an endless line cannot
            // grow the body without bound. Exactly 8388608 bytes still pass.
            if (body.size() > kMessageCeiling) {
                return stdio_error(McpStdioError::Kind::Transport,
                                   "line exceeds ceiling of " + std::to_string(kMessageCeiling) + " bytes");
            }
            used = plain_end;
            if (used == chunk.size()) break;
            if (chunk[used] == '\n') {
                ++used;
                ended = true;
                break;
            }
            ++held_cr;
            ++used;
        }
        // Only the bytes up to and including the line feed are consumed; what follows in the chunk
        // stays buffered for the next message.
        input.consume(used);
        if (ended) break;
    }
    return StdioMessage{std::move(body), StdioFraming::JsonLine};
}

} // namespace

ReadResult read_mcp_message(BufferedReader& input) {
    for (;;) {
        auto filled = input.fill();
        if (!filled.ok()) return runtime_error(filled.error());
        std::string_view chunk = filled.value();
        if (chunk.empty()) return EndOfInput{};
        std::size_t skip = chunk.find_first_not_of("\r\n");
        if (skip == std::string_view::npos) {
            // The whole chunk was line ends, so the next fill has to bring more before the framing
            // can be told.
            input.consume(chunk.size());
            continue;
        }
        input.consume(skip);
        if (is_line_start(chunk[skip])) return read_line(input);
        auto frame = plugin::wire::read_frame(input, kMessageCeiling);
        if (frame.ok()) return StdioMessage{std::move(frame).value(), StdioFraming::ContentLength};
        const auto* transport = frame.error().find<plugin::wire::TransportError>();
        // A peer that goes away in mid-frame ends the session normally instead of as a transport
        // error.
        if (transport != nullptr && transport->is_unexpected_eof()) return EndOfInput{};
        std::string text = transport != nullptr ? transport->message() : frame.error().joined();
        return stdio_error(McpStdioError::Kind::Transport, std::move(text));
    }
}

base::Result<std::size_t> WakeableFdSource::read(char* into, std::size_t capacity) {
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return base::os_error(errno);
        }
        // The wake descriptor is checked before the input, so a stop wins even when bytes are
        // waiting.
        if (fds[1].revents != 0) return std::size_t{0};
        // Any event on the input, a hang-up or error included, goes on to read, which reports the
        // end of input or the errno.
        if (fds[0].revents == 0) continue;
        ssize_t got = ::read(m_fd, into, capacity);
        if (got >= 0) return static_cast<std::size_t>(got);
        // An interrupted read, or one that finds nothing after all, goes back to poll, where a
        // wake-up can still be noticed.
        if (errno == EINTR || errno == EAGAIN) continue;
        return base::os_error(errno);
    }
}

base::Result<base::UniqueFd> make_wake_fd() {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return base::os_error(errno);
    return base::UniqueFd(fd);
}

void signal_wake_fd(int fd) {
    // An eventfd takes an eight-byte integer and adds it to its counter; a counter above zero
    // makes it readable.
    std::uint64_t one = 1;
    // Never read back, so one write keeps it readable for every later poll.
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

} // namespace quillmark::mcp
