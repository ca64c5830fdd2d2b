// The HTTP read API's life beside `serve`: the trust-model checks, the authentication mode, the
// bind (pinned, or the project's preferred loopback port with an ephemeral fallback), the
// server thread with its runtime, the port file, the taint writer and the graceful stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/errors/result.h"
#include "base/ids/uuid.h"
#include "config/mcp_config/mcp_config.h"
#include "http/auth/auth.h"
#include "http/routes/router.h"
#include "storage/reader/reader_pool.h"
#include "storage/writer/writer_channel.h"

namespace quillmark::http {

namespace detail {
struct ServerShared;
}

// What a start may change beyond the configuration: the request time-out, the threads of the
// blocking steps, the handlers and the taint writer.
struct HttpServeOptions {
    std::chrono::milliseconds request_timeout{10'000};
    // Nothing: one per core this process may run on, at least 4 and at most the reader pool's 16.
    std::optional<unsigned> blocking_threads;
    // Called once on the built-in handlers before serving.
    std::function<void(RouteHandlers&)> customize_routes;
    // With taint writes on, the writes go here instead of to a writer the server starts.
    std::optional<storage::writer::WriterSender> taint_writer;
};

class HttpReadServer {
public:
    HttpReadServer(HttpReadServer&&) noexcept;
    HttpReadServer& operator=(HttpReadServer&&) = delete;
    HttpReadServer(const HttpReadServer&) = delete;
    // Dropping the handle is a shutdown signal; it also waits for the thread, so no thread
    // outlives its handle.
    ~HttpReadServer();

    // "127.0.0.1:9437" or "[::1]:9437".
    const std::string& bound_address() const { return m_bound; }
    std::uint16_t port() const { return m_port; }
    HttpAuthMode auth_mode() const { return m_mode; }

    // Never waits: success while the server runs, its failure once it has ended on its own.
    base::Result<void> check_exit();
    // Graceful shutdown, then join; the server's own outcome.
    base::Result<void> stop();

private:
    friend base::Result<std::optional<HttpReadServer>> start_http_read_server(
        const std::filesystem::path&, const std::filesystem::path&, storage::reader::ReaderPool, base::Uuid,
        const config::HttpReadConfig&, HttpServeOptions);
    HttpReadServer(std::shared_ptr<detail::ServerShared> shared, std::thread thread, std::string bound,
                   std::uint16_t port, HttpAuthMode mode);
    base::Result<void> join_outcome();

    std::shared_ptr<detail::ServerShared> m_shared;
    std::thread m_thread;
    std::string m_bound;
    std::uint16_t m_port = 0;
    HttpAuthMode m_mode = HttpAuthMode::None;
};

// Nothing when serve.http.enabled is false. Otherwise returns once the listener is bound, the
// port file is published (loopback binds) and the start-up events are logged.
base::Result<std::optional<HttpReadServer>> start_http_read_server(const std::filesystem::path& project_root,
                                                                   const std::filesystem::path& database_path,
                                                                   storage::reader::ReaderPool pool, base::Uuid instance_id,
                                                                   const config::HttpReadConfig& config,
                                                                   HttpServeOptions options = {});

inline base::Result<void> check_http_read_exit(HttpReadServer& server) { return server.check_exit(); }

} // namespace quillmark::http
