// One full MCP session over standard input and output: the stdin reader thread, the blocking
// pool of the tool calls and the request loop, released in an order that never leaves a thread
// behind and never waits on a peer that keeps its end of stdin open.
#pragma once

#include <memory>
#include <mutex>

#include "base/errors/result.h"
#include "mcp/session/request_loop.h"
#include "mcp/session/server.h"
#include "plugin/wire/byte_writer.h"

namespace quillmark::mcp {

// At most this many tool calls run at once; later ones wait their turn in arrival order.
inline constexpr std::size_t kMaxConcurrentToolCalls = 64;

// Lets another thread end a running session: at once, leaving the calls in flight unanswered
// (serve's supervisor, when the HTTP read API fails), or as the end of input would.
class SessionStopper {
public:
    void request_stop();
    // The reader takes it as the end of input: what was read is still handled, the calls in
    // flight are answered, then the session ends.
    void end_input();

private:
    friend base::Result<void> serve_stdio_session(const McpServer&, int, plugin::wire::ByteSink&, ToolCallHandler,
                                                  std::shared_ptr<SessionStopper>);
    void attach(SessionEvents* events, int reader_wake_fd);
    void detach();

    std::mutex m_mutex;
    SessionEvents* m_events = nullptr;
    int m_reader_wake = -1;
    bool m_requested = false;
    bool m_input_ended = false;
};

// Serves until input ends and every call has answered, or the first McpStdioError (with the
// context "serve MCP stdio"). `in_fd` is read through an 8192-byte buffer; `out` is written
// only by the loop.
base::Result<void> serve_stdio_session(const McpServer& server, int in_fd, plugin::wire::ByteSink& out,
                                       ToolCallHandler handler, std::shared_ptr<SessionStopper> stopper = nullptr);

} // namespace quillmark::mcp
