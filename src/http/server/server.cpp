// Start, supervision and stop of the HTTP read API, and the body of its server thread.
#include "http/server/server.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "base/log/log.h"
#include "base/runtime/thread_name.h"
#include "config/mcp_config/mcp_config_checks.h"
#include "config/ports/port_file.h"
#include "config/ports/preferred_port.h"
#include "http/auth/auth.h"
#include "http/exchange/error_model.h"
#include "http/routes/capabilities.h"
#include "http/server/listener.h"
#include "http/server/serving.h"
#include "http/server/state.h"
#include "storage/writer/writer.h"

namespace quillmark::http {
namespace asio = boost::asio;

namespace {

// Runs the HTTP read API on a thread of its own and gives the caller a handle to it.
// start_http_read_server checks the configuration, moves its inputs into the thread and waits on a
// promise for the bind result. The thread binds, builds the state, serves until shutdown, and
// leaves its outcome in ServerShared. The handle's stop and check_exit work through that shared
// object: one asks for shutdown and joins, the other reports an end nobody asked for.
constexpr const char* kTarget = "quillmark::http_read";
constexpr const char* kPanicked = "HTTP read server thread panicked";

} // namespace

namespace detail {

// What the server thread and its handle share: the shutdown signal and the thread's report.
struct ServerShared {
    // Guards the fields below, which both the server thread and the handle's owner use.
    std::mutex mutex;
    bool shutdown_requested = false;
    std::function<void()> on_shutdown; // set while the server serves
    // The text of a failed or panicked run; check_exit takes it out, so it is reported once.
    std::optional<std::string> exit_report;
    bool finished = false;
    bool panicked = false;
    base::Result<void> outcome;

    // The callback runs under the lock, so the server thread cannot clear it and destroy the core
    // in the middle of the call. For the same reason the callback must not take this mutex itself.
    void request_shutdown() {
        std::lock_guard lock(mutex);
        shutdown_requested = true;
        if (on_shutdown) on_shutdown();
    }
};

} // namespace detail

namespace {

using BindPromise = std::promise<base::Result<asio::ip::tcp::endpoint>>;

// Owned by the server thread, so serving does not depend on the lifetime of the caller's
// arguments.
struct ServerInputs {
    std::filesystem::path project_root;
    std::filesystem::path database_path;
    config::SocketAddress bind;
    bool bind_derived = false;
    storage::reader::ReaderPool pool;
    base::Uuid instance_id;
    std::optional<Secret> bearer_token;
    std::optional<Secret> identity_secret;
    bool taint_write = false;
    HttpServeOptions options;
};

// Runtime workers: one per core, each running the io_context until it runs out of work.
class Workers {
public:
    // The guard keeps run() from returning while there is no work yet, since the threads start
    // before the listener exists.
    explicit Workers(asio::io_context& io) : m_io(io), m_guard(asio::make_work_guard(io)) {}
    ~Workers() { join(); }

    base::Result<void> spawn(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            auto thread = base::spawn_named_thread("quillmark-http-worker", [this] { run(); });
            if (!thread.ok()) {
                // The threads already started are joined before the error goes out.
                join();
                return std::move(thread).take_error().context("create HTTP read runtime");
            }
            m_threads.push_back(std::move(thread).value());
        }
        return base::ok();
    }
    // Lets run() return once the pending work is done, and waits for that.
    void join() {
        // Without this reset the joins below would wait forever. A second call finds no threads
        // and does nothing, so the destructor may follow an explicit join.
        m_guard.reset();
        for (auto& thread : m_threads)
            if (thread.joinable()) thread.join();
        m_threads.clear();
    }

private:
    void run() {
        // An exception from a handler leaves run() but does not stop the io_context, so the worker
        // logs it and enters run() again without a restart. Only a normal return ends the thread.
        for (;;) {
            try {
                m_io.run();
                return;
            } catch (...) {
                base::log::error(kTarget, "HTTP read API worker caught a failure", {{"panic", panic_text(std::current_exception())}});
            }
        }
    }

    asio::io_context& m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

// One worker per core this process may run on (taskset and cgroup pinning count, not only the
// machine's total).
unsigned usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The call fails when the kernel's mask is larger than cpu_set_t; the fallback then counts the
    // machine's threads, and at least 1 because hardware_concurrency may return 0.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The blocking steps are short reads, so more threads than cores only add switches between them
// (with 64 requests in flight, more than the reads themselves cost); a few beyond the cores
// cover a step that waits on the disk, and more than the reader pool's connections would only
// wait for one.
unsigned blocking_threads_for(unsigned cores) { return std::clamp(cores, 4u, 16u); }

// A panic is returned as the original error with context, so the caller can still find WriterPanic
// in it; other failures are reduced to text.
base::Result<void> join_taint_writer(storage::writer::WriterJoinHandle& writer) {
    auto joined = writer.join();
    if (joined.ok()) return base::ok();
    if (joined.error().find<storage::writer::WriterPanic>() != nullptr)
        return std::move(joined).take_error().context("join taint writer-actor");
    return base::Error(fmt::format("taint writer-actor failed: {}", joined.error().message()));
}

base::Result<void> serve_http_read_api(ServerInputs inputs, detail::ServerShared& shared, BindPromise& bound) {
    unsigned cores = usable_cores();
    asio::io_context io(static_cast<int>(cores));
    // Declared after io, so on every return the workers are joined before the io_context is
    // destroyed.
    Workers workers(io);
    // A failure here returns without setting the promise; the starter then sees a broken promise
    // and reads the outcome instead.
    QM_TRY(workers.spawn(cores));

    auto listener = bind_listener(asio::make_strand(io), inputs.bind, inputs.bind_derived);
    if (!listener.ok()) {
        // The starter gets a copy through the promise, and the thread's own outcome keeps the
        // original.
        bound.set_value(listener.error());
        return std::move(listener).take_error();
    }
    asio::ip::tcp::endpoint local = listener->local;
    std::optional<std::uint16_t> published;
    // The port file holds only a port, so it is written just for loopback addresses. Failing to
    // write it costs a warning, not the start.
    if (endpoint_is_loopback(local)) {
        auto written = config::write_port_file(inputs.project_root, local.port());
        if (written.ok()) {
            published = local.port();
        } else {
            base::log::warn(kTarget, "failed to publish .kest/quillmark/ephemeral.port; consumers will fall back to configured URL",
                            {{"error", written.error().joined()}, {"port", std::to_string(local.port())}});
        }
    }
    // Set after the port file was attempted, so a published file is in place by the time the
    // starter returns. From here on, errors reach the owner through check_exit or stop.
    bound.set_value(local);
    // The port file goes on every way out, an exception included, so it never names a dead port.
    struct PortFileWithdrawal {
        // The references stay valid because inputs and published both outlive this guard.
        const std::filesystem::path& root;
        const std::optional<std::uint16_t>& port;
        ~PortFileWithdrawal() {
            if (port) config::remove_port_file_if_ours(root, *port);
        }
    } withdrawal{inputs.project_root, published};

    std::optional<storage::writer::WriterJoinHandle> writer;
    auto state = std::make_shared<HttpReadState>(std::move(inputs.pool));
    // A writer passed in through the options is used but not joined here; only one spawned below
    // sets the join handle.
    if (inputs.taint_write && inputs.options.taint_writer) {
        state->taint_writer = std::move(inputs.options.taint_writer);
    } else if (inputs.taint_write) {
        auto spawned = storage::writer::spawn_writer(inputs.database_path, 50, 256);
        if (!spawned.ok()) {
            return base::Error(fmt::format("spawn taint writer-actor: {}", spawned.error().message()));
        }
        state->taint_writer = std::move(spawned->sender);
        writer = std::move(spawned->join_handle);
    }
    state->project_root = inputs.project_root;
    state->instance_id = inputs.instance_id;
    state->capabilities_body = capabilities_body(inputs.instance_id);
    state->bearer_token = std::move(inputs.bearer_token);
    state->identity_secret = std::move(inputs.identity_secret);
    // Read from the state because the secrets have just been moved there; the starter made the
    // same choice from the same values to name the mode in its log.
    state->auth_mode = choose_auth_mode(state->bearer_token, state->identity_secret);
    state->serve_user = ::geteuid();
    state->bound = bound_address(local.address().to_string(), local.address().is_unspecified(), local.port());
    state->debug_events = base::log::enabled(base::log::Level::Debug, kTarget);

    RouteHandlers handlers = default_route_handlers();
    if (inputs.options.customize_routes) inputs.options.customize_routes(handlers);
    std::optional<base::Error> failure;
    {
        // Without an explicit option the blocking pool follows the core count within 4 to 16: 2
        // cores give 4 threads, 8 give 8 and 32 give 16. The enclosing block ends the core before
        // the writer is joined.
        ServingCore core(io, std::move(listener->acceptor), std::move(state), std::move(handlers),
                         inputs.options.request_timeout,
                         inputs.options.blocking_threads.value_or(blocking_threads_for(cores)));
        core.start();
        {
            std::lock_guard lock(shared.mutex);
            shared.on_shutdown = [&core] { core.begin_shutdown(); };
            // A shutdown may have been requested before the callback was registered. Checking the
            // flag under the same lock catches that case, so the request is not lost.
            if (shared.shutdown_requested) core.begin_shutdown();
        }
        // The thread spends its serving life here, until shutdown lets the pending work run out.
        workers.join();
        {
            std::lock_guard lock(shared.mutex);
            // The callback refers to core, so it is cleared before the block destroys it.
            shared.on_shutdown = nullptr;
        }
        core.join_blocking();
        failure = core.failure();
    }
    // The state went with the core: the writer's last senders are gone, so it drains and ends.
    base::Result<void> result = failure ? base::Result<void>(std::move(*failure)) : base::ok();
    if (writer) {
        auto joined = join_taint_writer(*writer);
        // A writer panic replaces an earlier serving failure; another writer error is reported
        // only when serving itself ended well.
        if (!joined.ok() && (result.ok() || joined.error().find<storage::writer::WriterPanic>() != nullptr))
            result = std::move(joined);
    }
    return result;
}

void http_read_thread_main(ServerInputs inputs, std::shared_ptr<detail::ServerShared> shared,
                           std::shared_ptr<BindPromise> bound) {
    bool panicked = false;
    base::Result<void> outcome;
    try {
        outcome = serve_http_read_api(std::move(inputs), *shared, *bound);
    } catch (...) {
        base::log::error(kTarget, kPanicked, {{"panic", panic_text(std::current_exception())}});
        panicked = true;
    }
    // Report, outcome and finished change under one lock, so check_exit does not see a finished
    // server without its report.
    std::lock_guard lock(shared->mutex);
    if (panicked) {
        shared->exit_report = kPanicked;
    } else if (!outcome.ok()) {
        shared->exit_report = outcome.error().joined(": ");
    }
    shared->panicked = panicked;
    shared->outcome = std::move(outcome);
    shared->finished = true;
}

} // namespace

HttpReadServer::HttpReadServer(std::shared_ptr<detail::ServerShared> shared, std::thread thread, std::string bound,
                               std::uint16_t port, HttpAuthMode mode)
    : m_shared(std::move(shared)), m_thread(std::move(thread)), m_bound(std::move(bound)), m_port(port), m_mode(mode) {}

HttpReadServer::HttpReadServer(HttpReadServer&&) noexcept = default;

HttpReadServer::~HttpReadServer() {
    // A moved-from handle, or one already stopped, has no joinable thread and is left alone.
    if (m_thread.joinable()) (void)stop();
}

base::Result<void> HttpReadServer::join_outcome() {
    // Needs a joinable thread. The join comes before the lock because the ending thread takes the
    // same mutex to store its outcome; the other order would deadlock.
    m_thread.join();
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->panicked) return base::Error(kPanicked);
    return m_shared->outcome;
}

base::Result<void> HttpReadServer::check_exit() {
    std::optional<std::string> report;
    bool finished = false;
    {
        std::lock_guard lock(m_shared->mutex);
        // Taking the report out means a failure is returned by one call; once the thread is
        // joined, later calls return ok.
        report = std::exchange(m_shared->exit_report, std::nullopt);
        finished = m_shared->finished;
    }
    if (report) {
        if (m_thread.joinable() && finished) {
            auto joined = join_outcome();
            if (!joined.ok()) return std::move(joined).take_error().context(*report);
        }
        return base::Error(*report).context("HTTP read API server failed");
    }
    if (!finished || !m_thread.joinable()) return base::ok();
    auto joined = join_outcome();
    if (!joined.ok()) return joined;
    // Even a run that ended without error is a failure here, since the owner had not stopped it.
    return base::Error("HTTP read API server exited unexpectedly");
}

base::Result<void> HttpReadServer::stop() {
    // The shared state is null in a moved-from handle. A second stop finds the thread already
    // joined and also returns ok.
    if (!m_shared) return base::ok();
    m_shared->request_shutdown();
    if (!m_thread.joinable()) return base::ok();
    return join_outcome();
}

base::Result<std::optional<HttpReadServer>> start_http_read_server(const std::filesystem::path& project_root,
                                                                   const std::filesystem::path& database_path,
                                                                   storage::reader::ReaderPool pool, base::Uuid instance_id,
                                                                   const config::HttpReadConfig& config,
                                                                   HttpServeOptions options) {
    if (!config.enabled) return std::optional<HttpReadServer>();
    QM_TRY_CTX(config::check_http_bind(config), "validate HTTP read API trust model");
    QM_TRY_CTX(config::validate_http_auth_config(config), "validate HTTP read API auth trust model");

    ServerInputs inputs{
        .project_root = project_root,
        .database_path = database_path,
        .bind = {},
        .bind_derived = !config.bind.has_value(),
        .pool = std::move(pool),
        .instance_id = instance_id,
        .bearer_token = bearer_token_from_env(config),
        .identity_secret = identity_secret_from_env(config),
        .taint_write = config.tarnwick_taint_write,
        .options = std::move(options),
    };
    if (config.bind) {
        inputs.bind = *config.bind;
    } else {
        inputs.bind.family = config::SocketAddress::Family::V4;
        inputs.bind.ip = {127, 0, 0, 1};
        inputs.bind.port = config::preferred_port(project_root);
    }
    HttpAuthMode mode = choose_auth_mode(inputs.bearer_token, inputs.identity_secret);
    bool unauthenticated = mode == HttpAuthMode::None;
    bool loopback = inputs.bind.is_loopback();

    auto shared = std::make_shared<detail::ServerShared>();
    auto bound = std::make_shared<BindPromise>();
    std::future<base::Result<asio::ip::tcp::endpoint>> bind_result = bound->get_future();
    auto thread = base::spawn_named_thread("quillmark-http-read", [inputs = std::move(inputs), shared, bound]() mutable {
        http_read_thread_main(std::move(inputs), shared, bound);
    });
    if (!thread.ok()) return std::move(thread).take_error().context("spawn HTTP read server thread");
    // The thread now holds the remaining references to the promise. If it ends without setting a
    // value, the promise is destroyed and get() throws instead of waiting forever.
    bound.reset();

    std::optional<base::Result<asio::ip::tcp::endpoint>> local;
    try {
        local.emplace(bind_result.get());
    } catch (const std::future_error&) {
    }
    if (!local) {
        // The thread ended before it bound: its own outcome says why.
        thread->join();
        std::lock_guard lock(shared->mutex);
        if (shared->panicked) return base::Error(kPanicked).context("wait for HTTP read API bind result");
        if (!shared->outcome.ok())
            return base::Result<void>(shared->outcome).take_error().context("wait for HTTP read API bind result");
        return base::Error("wait for HTTP read API bind result");
    }
    if (!local->ok()) {
        // A failed bind ends the thread by itself; it must still be joined, as destroying a
        // joinable std::thread terminates the process.
        thread->join();
        return std::move(*local).take_error();
    }
    std::string address = endpoint_text(**local);
    std::string auth(auth_mode_name(mode));
    if (unauthenticated && !loopback)
        base::log::warn(kTarget, "Quillmark HTTP read API listening on non-loopback interface without authentication",
                        {{"bind", address}, {"auth", auth}});
    if (unauthenticated && loopback)
        base::log::warn(kTarget,
                        "[TRUST] HTTP API serving on loopback without authentication; any local process on this host "
                        "can read the catalogue. Set identity_token_env or token_env for multi-tenant safety.",
                        {{"bind", address}, {"auth", auth}});
    base::log::info(kTarget, "Quillmark HTTP read API listening", {{"bind", address}, {"auth", auth}});
    return std::optional<HttpReadServer>(
        HttpReadServer(std::move(shared), std::move(thread).value(), address, (*local)->port(), mode));
}

} // namespace quillmark::http
