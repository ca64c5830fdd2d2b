// The thread "quillmark-mcp-stdio" that runs the full MCP session, and the one-outcome channel
// through which serve's supervisor learns how it ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/errors/result.h"
#include "config/providers/llm_config.h"
#include "config/providers/semantic_search_config.h"
#include "federation/brindlet/brindlet_api.h"
#include "llm/core/llm_provider.h"
#include "llm/embeddings/embedding_provider.h"
#include "mcp/session/request_loop.h"
#include "mcp/session/server.h"
#include "mcp/session/stdio_session.h"
#include "storage/reader/reader_pool.h"

namespace quillmark::cli::serve {

struct SemanticSearchSetup {
    quillmark::config::SemanticSearchConfig settings;
    llm::SharedEmbeddingProvider provider;
};

// Everything serve hands the MCP session.
struct McpStdioInputs {
    std::filesystem::path project_root; // canonical
    std::filesystem::path index_path;
    storage::reader::ReaderPool pool;
    quillmark::config::LlmConfig llm_policy;
    llm::SharedLlmProvider llm_provider;
    std::optional<SemanticSearchSetup> semantic;
    federation::brindlet::SharedBrindletApi brindlet;
    mcp::McpStatusRecord status;
    bool enable_write_tools = false;
    std::optional<std::filesystem::path> config_path;
    int stdin_fd = 0;
    int stdout_fd = 1;
    mcp::ToolCallHandler tool_call_handler; // empty: the tools/call dispatcher
};

// The thread body: builds the session, starts the session's writer when an LLM provider is
// given, serves until input ends, joins the writer.
base::Result<void> run_mcp_stdio_thread(McpStdioInputs inputs, std::shared_ptr<mcp::SessionStopper> stopper);

// The channel's outcome as the supervisor sees it.
struct ThreadOutcome {
    enum class Kind { Pending, Finished, Panicked, NoResult };
    Kind kind = Kind::Pending;
    std::optional<base::Result<void>> result;
};

class McpStdioThread {
public:
    McpStdioThread() = default;
    McpStdioThread(McpStdioThread&&) noexcept = default;
    McpStdioThread& operator=(McpStdioThread&&) noexcept = default;
    // Stops and joins a thread nobody joined, so none outlives its owner.
    ~McpStdioThread();

    // Waits up to `timeout` for the outcome; Pending when none came. Joins the thread once it
    // has ended.
    ThreadOutcome wait_for(std::chrono::milliseconds timeout);
    // Asks the session to end at once, leaving calls in flight unanswered, and joins it.
    void stop_and_join();
    // Asks the session to end as at the end of its input; wait_for tells when it has.
    void end_input();
    // Asks the session to end at once; wait_for tells when it has.
    void request_stop();

    // Runs `body` on a thread named "quillmark-mcp-stdio". `body` may send its outcome (the
    // normal end) or return without one; an exception escaping it counts as a panic.
    static base::Result<McpStdioThread> spawn(
        std::function<std::optional<base::Result<void>>()> body, std::shared_ptr<mcp::SessionStopper> stopper);

private:
    struct Channel {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<base::Result<void>> outcome;
        bool ended = false;
        bool panicked = false;
    };
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<mcp::SessionStopper> m_stopper;
    std::thread m_thread;
};

// Starts the thread running run_mcp_stdio_thread; "spawn MCP stdio server thread" on failure.
base::Result<McpStdioThread> spawn_mcp_stdio_thread(McpStdioInputs inputs);

} // namespace quillmark::cli::serve
