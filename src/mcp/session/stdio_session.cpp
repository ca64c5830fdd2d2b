#include "mcp/session/stdio_session.h"

#include <exception>
#include <thread>

#include "base/runtime/thread_name.h"
#include "mcp/tools/analyze/analyze_runs.h"
#include "mcp/session/stdio_reader.h"

namespace quillmark::mcp {
namespace {

// Reads ahead of the loop; stops after the end of input or an error, or once the loop is gone.
void stdin_reader_thread(plugin::wire::BufferedReader& input, SessionEvents& events) {
    for (;;) {
        ReadResult result = EndOfInput{};
        try {
            result = read_mcp_message(input);
        } catch (const std::exception& ex) {
            // The loop waits for this thread's last word: a failure must still reach it.
            result = stdio_error(McpStdioError::Kind::Runtime, ex.what());
        }
        bool last = !std::holds_alternative<StdioMessage>(result);
        if (!events.push_read(std::move(result)) || last) return;
    }
}

} // namespace

void SessionStopper::request_stop() {
    std::lock_guard lock(m_mutex);
    m_requested = true;
    if (m_events != nullptr) m_events->request_stop();
}

void SessionStopper::end_input() {
    std::lock_guard lock(m_mutex);
    m_input_ended = true;
    if (m_reader_wake >= 0) signal_wake_fd(m_reader_wake);
}

void SessionStopper::attach(SessionEvents* events, int reader_wake_fd) {
    std::lock_guard lock(m_mutex);
    m_events = events;
    m_reader_wake = reader_wake_fd;
    if (m_requested) events->request_stop();
    if (m_input_ended) signal_wake_fd(reader_wake_fd);
}

void SessionStopper::detach() {
    std::lock_guard lock(m_mutex);
    m_events = nullptr;
    m_reader_wake = -1;
}

base::Result<void> serve_stdio_session(const McpServer& server, int in_fd, plugin::wire::ByteSink& out,
                                       ToolCallHandler handler, std::shared_ptr<SessionStopper> stopper) {
    base::UniqueFd wake = QM_TRY_CTX(make_wake_fd(), "create MCP runtime");
    plugin::wire::BufferedReader input(std::make_unique<WakeableFdSource>(in_fd, wake.get()));
    SessionEvents events;
    base::BlockingPool pool(kMaxConcurrentToolCalls, "quillmark-mcp-call");
    RequestLoop loop(server, events, out, pool, std::move(handler));

    auto reader = base::spawn_named_thread("quillmark-mcp-stdin", [&] { stdin_reader_thread(input, events); });
    if (!reader.ok()) return std::move(reader).take_error().context("create MCP runtime");
    if (stopper) stopper->attach(&events, wake.get());

    base::Result<void> result = loop.run();

    if (stopper) stopper->detach();
    // The reader may sit in a read of a stdin the peer keeps open: wake it, and refuse what it
    // still reads, so a failed session ends now rather than at the peer's next message.
    events.close();
    signal_wake_fd(wake.get());
    reader.value().join();
    loop.stop_unsettled();
    pool.shutdown();
    // No call runs any more: the background runs still going end with the session.
    if (server.run_registry) server.run_registry->end_session();
    return std::move(result).context("serve MCP stdio");
}

} // namespace quillmark::mcp
