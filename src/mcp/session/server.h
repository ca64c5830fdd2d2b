// McpServer: the state of one full MCP session over an existing index. Built once by the MCP
// stdio thread before the first message is read and then only read: the configuration snapshot
// and the service handles never change while the session runs, and the few mutable shared
// pieces carry their own locks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/providers/llm_config.h"
#include "config/providers/semantic_search_config.h"
#include "federation/brindlet/brindlet_api.h"
#include "federation/brindlet/brindlet_endpoint.h"
#include "llm/core/llm_provider.h"
#include "llm/embeddings/embedding_provider.h"
#include "mcp/session/token_budget.h"
#include "storage/reader/reader_pool.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::mcp {

namespace tools::analyze {
class AnalyzeRunRegistry;
}
namespace tools::summary {
class InferredInflightMap;
}

// The current time as "unix:" and the whole seconds since the epoch.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::string now_text() const = 0;
};

class SystemClock final : public Clock {
public:
    std::string now_text() const override;
};

// Present only when serve built an LLM provider; the writer then lives for the whole session.
struct McpLlmState {
    config::LlmConfig config;
    storage::writer::WriterSender writer;
    llm::SharedLlmProvider provider;
};

struct McpSemanticState {
    config::SemanticSearchConfig settings;
    llm::SharedEmbeddingProvider embedder;
};

// The LLM posture serve reports at start-up.
struct LlmPosture {
    std::string provider = "disabled"; // "disabled", "openrouter", "codex_cli", "claude_cli", "recording"
    std::uint32_t cache_max_age_days = 180;
    bool enabled = false;
    bool live = false;
    bool allow_live_provider = false;
    bool operator==(const LlmPosture&) const = default;
};

// What the status tools show of the session's settings: the posture and the tracker endpoint.
struct McpStatusRecord {
    LlmPosture llm;
    federation::brindlet::BrindletEndpoint brindlet;
};

struct McpServer {
    std::filesystem::path project_root;
    std::optional<std::filesystem::path> explicit_config_path;
    storage::reader::ReaderPool pool;
    std::optional<McpLlmState> llm;
    std::optional<McpSemanticState> semantic;
    std::optional<McpStatusRecord> status;
    std::shared_ptr<const Clock> clock;
    std::uint64_t execution_path_max_edges = 500;
    std::uint64_t execution_path_max_paths = 200;
    federation::brindlet::SharedBrindletApi brindlet;
    bool enable_write_tools = false;
    // The session's LLM token budget, shared by every tool call.
    SharedTokenBudget token_budget = TokenBudget::create();
    // The inferred dispatches whose leader is still in flight, by cache key.
    std::shared_ptr<tools::summary::InferredInflightMap> inferred_inflight;
    // How long an identical inferred dispatch waits for its leader, and how long a writer reply
    // of the inferred tier may take once the command was accepted.
    std::chrono::milliseconds inferred_follower_wait{60'000};
    std::chrono::milliseconds writer_reply_deadline{30'000};
    // Numbers the blocking tasks of the session's tools, for their failure texts.
    std::shared_ptr<std::atomic<std::uint64_t>> task_counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Held by the configuration setters across their read, edit and replace of the file.
    std::shared_ptr<std::mutex> config_edit_mutex = std::make_shared<std::mutex>();
    // The background analyze runs this session started; its last owner ends them.
    std::shared_ptr<tools::analyze::AnalyzeRunRegistry> run_registry;
    // The program analyze_start runs; none: the running program's own executable.
    std::optional<std::filesystem::path> analyze_executable;

    McpServer(std::filesystem::path root, storage::reader::ReaderPool reader_pool);

    McpServer with_config_path(std::filesystem::path path) &&;
    McpServer with_llm(config::LlmConfig settings, storage::writer::WriterSender writer, llm::SharedLlmProvider provider) &&;
    McpServer with_semantic_search(config::SemanticSearchConfig settings, llm::SharedEmbeddingProvider embedder) &&;
    McpServer with_brindlet_client(federation::brindlet::SharedBrindletApi client) &&;
    McpServer with_settings_record(McpStatusRecord record) &&;

    // The configuration file the configuration tools read and edit: the explicit path, else
    // quillmark.yaml in the project root.
    std::filesystem::path config_path() const;
};

} // namespace quillmark::mcp
