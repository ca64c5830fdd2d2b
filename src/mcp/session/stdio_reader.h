// Cutting standard input into MCP messages: one JSON value on a line, or a Content-Length
// block, told apart message by message on the same stream.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "base/errors/result.h"
#include "base/files/fd.h"
#include "mcp/session/stdio_error.h"
#include "plugin/wire/byte_reader.h"

namespace quillmark::mcp {

// The ceiling of one message body in either framing: 8 MiB.
inline constexpr std::uint64_t kMessageCeiling = 8388608;

struct StdioMessage {
    std::string body; // a line without its line ending, or a frame's body
    StdioFraming framing = StdioFraming::JsonLine;
};
struct EndOfInput {};

// A message, the end of input, or the McpStdioError that ends the session.
using ReadResult = std::variant<StdioMessage, EndOfInput, base::Error>;

// Reads one message. Line ends and carriage returns between messages are skipped; a message
// starting with a blank, "[" or "{" is a line, anything else goes to the frame codec. The end
// of input inside a frame's header block is the end of input; a line body above the ceiling is
// refused unread.
ReadResult read_mcp_message(plugin::wire::BufferedReader& input);

// Standard input for a session that must be able to stop its reader: each read waits for the
// descriptor or for `wake` (an eventfd) and, once woken, reports the end of input.
class WakeableFdSource final : public plugin::wire::ByteSource {
public:
    WakeableFdSource(int fd, int wake_fd) : m_fd(fd), m_wake(wake_fd) {}
    base::Result<std::size_t> read(char* into, std::size_t capacity) override;

private:
    int m_fd;
    int m_wake;
};

// An eventfd (non-blocking, close-on-exec) and the signal that wakes its waiters for good.
base::Result<base::UniqueFd> make_wake_fd();
void signal_wake_fd(int fd);

} // namespace quillmark::mcp
