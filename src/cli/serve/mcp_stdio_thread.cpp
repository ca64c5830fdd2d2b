/*
 * Runs an MCP session over two file descriptors on its own thread and hands its outcome to the
 * owner. The spawned thread stores that outcome in a channel guarded by a mutex, where wait_for
 * collects it, while a stopper shared by the handle and the session carries stop requests the
 * other way. When an LLM provider is given, the session also has a storage writer, which is joined
 * after the session has been destroyed.
 */
#include "cli/serve/mcp_stdio_thread.h"

#include <fmt/format.h>

#include "base/runtime/thread_name.h"
#include "plugin/wire/byte_writer.h"
#include "storage/writer/writer.h"

namespace quillmark::cli::serve {

base::Result<void> run_mcp_stdio_thread(McpStdioInputs inputs, std::shared_ptr<mcp::SessionStopper> stopper) {
    auto out = plugin::wire::FdSink::borrow(inputs.stdout_fd);
    // Declared outside the block so that it outlives the server, which is given its sender.
    std::optional<storage::writer::WriterHandle> writer;
    base::Result<void> result;
    {
        mcp::McpServer server(inputs.project_root, inputs.pool);
        server.enable_write_tools = inputs.enable_write_tools;
        if (inputs.config_path) server = std::move(server).with_config_path(*inputs.config_path);
        if (inputs.llm_provider) {
            auto spawned = storage::writer::spawn_writer(inputs.index_path, 50, 256);
            if (!spawned.ok()) {
                return base::Error(fmt::format("spawn MCP LLM writer for {}: {}", inputs.index_path.string(),
                                               spawned.error().message()));
            }
            writer.emplace(std::move(spawned).value());
            server = std::move(server).with_llm(inputs.llm_policy, writer->sender, inputs.llm_provider);
        }
        if (inputs.semantic) {
            server = std::move(server).with_semantic_search(inputs.semantic->settings, inputs.semantic->provider);
        }
        if (inputs.brindlet) server = std::move(server).with_brindlet_client(inputs.brindlet);
        server = std::move(server).with_settings_record(inputs.status);

        auto handler = inputs.tool_call_handler ? inputs.tool_call_handler : mcp::default_tool_call_handler();
        result = mcp::serve_stdio_session(server, inputs.stdin_fd, out, std::move(handler), std::move(stopper));
    }
    if (!writer) return result;
    // The session and its sender clone are gone; dropping ours closes the channel.
    {
        // Moving the sender into a local destroys it at the closing brace, before the join below;
        // the writer could otherwise wait on a channel that is still open.
        auto sender = std::move(writer->sender);
    }
    auto joined = writer->join_handle.join();
    // A failed join takes precedence over the session's own result.
    if (!joined.ok()) return std::move(joined).take_error().context("join MCP LLM writer");
    return result;
}

McpStdioThread::~McpStdioThread() {
    if (m_thread.joinable()) stop_and_join();
}

// Needs a handle made by spawn, since a default one has no channel.
ThreadOutcome McpStdioThread::wait_for(std::chrono::milliseconds timeout) {
    ThreadOutcome out;
    {
        std::unique_lock lock(m_channel->mutex);
        if (!m_channel->changed.wait_for(lock, timeout, [&] { return m_channel->ended; })) return out;
        out.result = std::move(m_channel->outcome);
        // A moved-from optional still holds a value, so it is reset. The outcome can be taken
        // once: after a Finished answer, a further call reports NoResult.
        m_channel->outcome.reset();
        if (m_channel->panicked) {
            out.kind = ThreadOutcome::Kind::Panicked;
        } else {
            out.kind = out.result ? ThreadOutcome::Kind::Finished : ThreadOutcome::Kind::NoResult;
        }
    }
    if (m_thread.joinable()) m_thread.join();
    return out;
}

void McpStdioThread::end_input() {
    if (m_stopper) m_stopper->end_input();
}

void McpStdioThread::request_stop() {
    if (m_stopper) m_stopper->request_stop();
}

void McpStdioThread::stop_and_join() {
    if (m_stopper) m_stopper->request_stop();
    if (m_thread.joinable()) m_thread.join();
}

base::Result<McpStdioThread> McpStdioThread::spawn(std::function<std::optional<base::Result<void>>()> body,
                                                   std::shared_ptr<mcp::SessionStopper> stopper) {
    McpStdioThread handle;
    // Channel ownership is shared with the thread, so the handle can be moved while the body runs.
    handle.m_channel = std::make_shared<Channel>();
    handle.m_stopper = std::move(stopper);
    auto channel = handle.m_channel;
    auto thread = base::spawn_named_thread("quillmark-mcp-stdio", [channel, body = std::move(body)] {
        std::optional<base::Result<void>> outcome;
        bool panicked = false;
        try {
            outcome = body();
        } catch (...) {
            panicked = true;
        }
        // All three fields change under one lock, so a waiter that sees ended also sees the final
        // outcome and panicked.
        std::lock_guard lock(channel->mutex);
        channel->outcome = std::move(outcome);
        channel->panicked = panicked;
        channel->ended = true;
        channel->changed.notify_all();
    });
    if (!thread.ok()) return std::move(thread).take_error().context("spawn MCP stdio server thread");
    handle.m_thread = std::move(thread).value();
    return handle;
}

base::Result<McpStdioThread> spawn_mcp_stdio_thread(McpStdioInputs inputs) {
    auto stopper = std::make_shared<mcp::SessionStopper>();
    // The inputs are moved out when the body runs, so it is good for one call; the same stopper
    // goes to the session and to the handle.
    return McpStdioThread::spawn(
        [inputs = std::move(inputs), stopper]() mutable -> std::optional<base::Result<void>> {
            return run_mcp_stdio_thread(std::move(inputs), stopper);
        },
        stopper);
}

} // namespace quillmark::cli::serve
