#include "cli/serve/serve_command.h"

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/log/log.h"
#include "base/text/path_display.h"
#include "base/runtime/stop_signals.h"
#include "cli/serve/mcp_stdio_thread.h"
#include "cli/serve/supervise.h"
#include "config/mcp_config/mcp_config_load.h"
#include "config/providers/llm_posture.h"
#include "config/providers/provider_names.h"
#include "config/store/store_paths.h"
#include "federation/brindlet/brindlet_client.h"
#include "federation/brindlet_from_config.h"
#include "federation/brindlet/brindlet_endpoint.h"
#include "http/server/instance_id.h"
#include "http/server/server.h"
#include "llm/build/embedding_provider_build.h"
#include "llm/build/llm_provider_build.h"
#include "mcp/session/degraded.h"
#include "storage/query/search_index/entity_search_cache.h"
#include "storage/reader/reader_pool.h"
#include "storage/sqlite/inspection_open.h"

namespace quillmark::cli::serve {
namespace {

constexpr const char* kTarget = "quillmark::serve";

// Freed memory stays with the allocator up to this much per arena instead of going back to the
// system at once. Returning it costs a TLB shootdown on every core each time a worker frees a
// statement's scratch pages, which was most of the time of a small MCP read; keeping a few MiB
// bounds what stays resident.
constexpr int kAllocatorKeep = 8 << 20;

bool status_readable(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The running HTTP read API as serve's supervisor sees it.
class HttpReadHandle final : public HttpReadServerHandle {
public:
    explicit HttpReadHandle(http::HttpReadServer server) : m_server(std::move(server)) {}
    std::optional<base::Error> check_exit() override {
        auto checked = http::check_http_read_exit(m_server);
        if (checked.ok()) return std::nullopt;
        return std::move(checked).take_error();
    }
    base::Result<void> stop() override { return m_server.stop(); }

private:
    http::HttpReadServer m_server;
};

} // namespace

base::Result<LlmChoice> choose_llm_provider(const quillmark::config::LlmConfig& llm) {
    LlmChoice choice;
    choice.posture.cache_max_age_days = llm.cache_max_age_days;
    choice.posture.enabled = llm.enabled;
    choice.posture.allow_live_provider = llm.allow_live_provider;
    choice.state = QM_TRY(quillmark::config::llm_live_status(llm));
    using Kind = quillmark::config::LlmLiveState::Kind;
    if (choice.state.kind == Kind::NotLive) return choice;
    choice.posture.provider = std::string(quillmark::config::canonical_name(llm.provider));
    choice.posture.live = choice.state.is_live();
    return choice;
}

base::Result<void> run_serve(const ServeArgs& args) {
    // Set while serve is still the only thread, before any arena exists beside the main one.
    ::mallopt(M_TRIM_THRESHOLD, kAllocatorKeep);
    ::mallopt(M_MMAP_THRESHOLD, kAllocatorKeep);
    // Also before any thread starts, so that none of serve's threads dies of a stop signal:
    // serve ends on one as at the end of its input.
    base::StopSignals signals = QM_TRY(base::StopSignals::block());
    const std::filesystem::path& root = args.path;
    const std::filesystem::path index_path = quillmark::config::store::database_path(root);

    // 1. No index: the degraded session, before anything else is read or created; only a
    // configuration the user named is read, so that a wrong name is told at once.
    if (!status_readable(index_path)) {
        if (args.config) QM_TRY(quillmark::config::load_project_mcp_config(root, args.config));
        base::log::warn(kTarget,
                        "Quillmark has no index; serving a degraded MCP session. Run `quillmark analyze` to build the "
                        "graph, then reconnect.",
                        {{"db", index_path.string()}});
        return mcp::run_degraded_session(root, STDIN_FILENO, STDOUT_FILENO, signals.fd());
    }

    // 2. The canonical root names the project to the providers and the tracker.
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(root, ec);
    if (ec) {
        return base::os_error(ec.value()).context(fmt::format("canonicalize project path {}", root.string()));
    }

    // A store this user may not write is refused here, before anything is written into it: serve
    // keeps its instance id, its port file and SQLite's -wal and -shm files there, and SQLite
    // could read the index without them only by taking it for immutable, which gives wrong
    // answers while the owner's analyze writes it.
    if (auto missing = storage::missing_index_permission(index_path))
        return base::Error(fmt::format(
            "serve cannot use the store of {}: it needs {}, which this user lacks (serve keeps its instance id, its "
            "port file and SQLite's -wal and -shm files in the store directory). Run serve as the user that owns "
            "the store, or grant this user that permission.",
            base::display_path(root), *missing));

    // 3. The instance id the HTTP read API reports.
    base::Uuid instance_id = QM_TRY_CTX(http::load_or_create_instance_id(canonical), "load Quillmark project instance ID");

    // 4. Configuration: the defaults when quillmark.yaml is absent; a named file must load.
    std::filesystem::path config_path = args.config ? *args.config : root / "quillmark.yaml";
    quillmark::config::McpConfig config = QM_TRY(quillmark::config::load_project_mcp_config(root, args.config));

    // 5. The LLM posture and what the file's settings may hide from the user.
    LlmChoice choice = QM_TRY(choose_llm_provider(config.llm));
    if (choice.posture.live) {
        base::log::info(kTarget, "LLM live: entity_summary_get will dispatch to the provider",
                        {{"provider", choice.posture.provider}, {"model", quillmark::config::effective_model_label(config)}});
    } else {
        base::log::info(kTarget, "LLM not live: entity_summary_get is cache-only", {{"provider", choice.posture.provider}});
    }
    for (const auto& warning : quillmark::config::llm_config_warnings(config)) base::log::warn(kTarget, "quillmark.yaml: " + warning);

    // 6. At most one LLM provider, wrapped in the traffic log.
    llm::SharedLlmProvider provider = QM_TRY(llm::build_llm_provider(config.llm, choice.state, canonical));

    // 7. Semantic search.
    llm::SharedEmbeddingProvider embedder = QM_TRY(llm::build_embedding_provider(config.semantic_search));

    // 8. The tracker endpoint, shown by the status tools.
    federation::brindlet::BrindletEndpoint endpoint = federation::brindlet::resolve_brindlet_url(config.integrations.brindlet, canonical);
    // One tracker client on the resolved endpoint, shared by every tool of the session.
    quillmark::config::BrindletConfig tracker_settings = config.integrations.brindlet;
    if (endpoint.resolved_url) tracker_settings.base_url = *endpoint.resolved_url;
    std::shared_ptr<federation::brindlet::BrindletClient> tracker =
        QM_TRY_CTX(federation::brindlet_client_from_config(tracker_settings, canonical), "build Brindlet HTTP client");

    // 9. One read pool for the whole process.
    auto pool = storage::reader::open_reader_pool(index_path, 16);
    if (!pool.ok()) {
        return base::Error(fmt::format("open reader pool for {}: {}", index_path.string(), pool.error().message()));
    }

    // The search index is built beside the session from the start, so that no search waits for
    // it; without the builder, searches build it themselves as every other command's do.
    auto search_builds = storage::query::search_index::BackgroundBuilds::start(index_path);
    if (!search_builds.ok())
        base::log::warn(kTarget, "entity search index not built in the background; searches build it",
                        {{"error", search_builds.error().joined()}});

    // 10. The HTTP read API.
    std::optional<http::HttpReadServer> http_server = QM_TRY_CTX(
        http::start_http_read_server(canonical, index_path, *pool, instance_id, config.serve.http), "start HTTP read API");

    McpStdioInputs inputs{
        .project_root = canonical,
        .index_path = index_path,
        .pool = std::move(pool).value(),
        .llm_policy = config.llm,
        .llm_provider = std::move(provider),
        .semantic = std::nullopt,
        .brindlet = std::move(tracker),
        .status = mcp::McpStatusRecord{choice.posture, endpoint},
        .enable_write_tools = config.serve.mcp.enable_write_tools,
        // 11. Only a file that exists now is the session's to read and edit.
        .config_path = status_readable(config_path) ? std::optional(config_path) : std::nullopt,
    };
    if (embedder) inputs.semantic = SemanticSearchSetup{config.semantic_search, embedder};

    // 12 and 13.
    std::unique_ptr<HttpReadServerHandle> http_handle;
    if (http_server) http_handle = std::make_unique<HttpReadHandle>(std::move(*http_server));
    McpStdioThread thread = QM_TRY(spawn_mcp_stdio_thread(std::move(inputs)));
    return supervise_serve(std::move(thread), std::move(http_handle), &signals);
}

} // namespace quillmark::cli::serve
