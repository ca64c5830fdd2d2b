/*
 * Assembles the session state in steps: the constructor fills what any session needs, and each
 * with_ method adds one optional part to an expiring server and moves the whole value on, so the
 * calls chain into one final object. A part that is not added stays empty.
 */
#include "mcp/session/server.h"

#include "mcp/tools/analyze/analyze_runs.h"
#include "mcp/tools/shared/stored_time.h"
#include "mcp/tools/summary/inferred_inflight.h"

namespace quillmark::mcp {

std::string SystemClock::now_text() const { return utc_now_text(); }

// The run registry is given the member project_root because the parameter root has been moved from
// by then, so project_root must stay declared ahead of run_registry.
McpServer::McpServer(std::filesystem::path root, storage::reader::ReaderPool reader_pool)
    : project_root(std::move(root)),
      pool(std::move(reader_pool)),
      clock(std::make_shared<SystemClock>()),
      inferred_inflight(std::make_shared<tools::summary::InferredInflightMap>()),
      run_registry(std::make_shared<tools::analyze::AnalyzeRunRegistry>(project_root)) {}

McpServer McpServer::with_config_path(std::filesystem::path path) && {
    explicit_config_path = std::move(path);
    return std::move(*this);
}

McpServer McpServer::with_llm(config::LlmConfig settings, storage::writer::WriterSender writer,
                              llm::SharedLlmProvider provider) && {
    llm.emplace(McpLlmState{std::move(settings), std::move(writer), std::move(provider)});
    return std::move(*this);
}

McpServer McpServer::with_semantic_search(config::SemanticSearchConfig settings, llm::SharedEmbeddingProvider embedder) && {
    semantic.emplace(McpSemanticState{std::move(settings), std::move(embedder)});
    return std::move(*this);
}

McpServer McpServer::with_brindlet_client(federation::brindlet::SharedBrindletApi client) && {
    brindlet = std::move(client);
    return std::move(*this);
}

McpServer McpServer::with_settings_record(McpStatusRecord record) && {
    status = std::move(record);
    return std::move(*this);
}

std::filesystem::path McpServer::config_path() const {
    // With no explicit path, a root of /work gives /work/quillmark.yaml; whether the file exists
    // is not checked.
    return explicit_config_path ? *explicit_config_path : project_root / "quillmark.yaml";
}

} // namespace quillmark::mcp
