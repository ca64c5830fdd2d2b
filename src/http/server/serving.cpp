// Accepting, sessions and the request pipeline of the HTTP read API.
#include "http/server/serving.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/errors/os_error.h"
#include "base/log/log.h"
#include "http/auth/auth.h"
#include "http/auth/peer_owner.h"
#include "http/exchange/error_model.h"
#include "http/exchange/request.h"
#include "http/exchange/request_head.h"

namespace quillmark::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr const char* kServingTarget = "quillmark::http_read";
// An idle keep-alive connection, or a slow client, gets this long for a request's header.
constexpr std::chrono::seconds kHeaderLimit{30};
constexpr std::chrono::seconds kWriteLimit{10};
// After an answer sent with the body unread, the rest of the body is drained this long before
// the close, so the client reads the answer instead of a reset.
constexpr std::chrono::seconds kLingerLimit{1};
constexpr std::chrono::milliseconds kAcceptRetry{100};

// Takes one of the endpoint's slots, or none when all are in flight.
bool try_acquire(std::atomic<std::size_t>& count) {
    std::size_t now = count.load(std::memory_order_acquire);
    do {
        if (now >= kEndpointLimit) return false;
    } while (!count.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel));
    return true;
}

// The span field of a header: visible ASCII and tab only, trimmed, not empty.
std::string span_field(std::optional<std::string_view> value, bool before_colon) {
    auto usable = usable_header_value(value);
    if (!usable) return {};
    std::string_view text = *usable;
    if (before_colon) text = text.substr(0, text.find(':'));
    return std::string(text);
}

std::vector<base::log::Field> span_fields(const RequestContext& ctx) {
    return {{"method", std::string(ctx.method())},
            {"path", std::string(ctx.path())},
            {"kest_component", span_field(ctx.header("x-kest-component"), true)},
            {"brindlet_actor", span_field(ctx.header("x-brindlet-actor"), false)}};
}

bool transient_accept_error(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO ||
           err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET || err == EHOSTUNREACH ||
           err == EOPNOTSUPP || err == ENETUNREACH || err == EPERM;
}

bool exhaustion_error(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Without credentials the read API has no other way to keep another user of this machine from
// the project's source and from writing what the agent will read: only the user serve runs as
// gets in. A peer that cannot be looked up is refused.
bool peer_is_serve_user(Connection& conn, uid_t serve_user) {
    boost::system::error_code local_error;
    boost::system::error_code remote_error;
    tcp::endpoint ours = conn.socket.local_endpoint(local_error);
    tcp::endpoint peer = conn.socket.remote_endpoint(remote_error);
    std::optional<uid_t> owner;
    if (!local_error && !remote_error) owner = tcp_peer_owner(ours, peer);
    return owner && *owner == serve_user;
}

RequestHead head_of(const beast::http::request<beast::http::string_body>& request) {
    auto values = [&](beast::http::field name) {
        std::vector<std::string_view> out;
        auto [first, last] = request.equal_range(name);
        for (auto it = first; it != last; ++it) out.emplace_back(it->value().data(), it->value().size());
        return out;
    };
    return RequestHead{request.version(), values(beast::http::field::host), values(beast::http::field::origin),
                       values(beast::http::field::transfer_encoding)};
}

// Empty lines before a request line are ignored, as HTTP/1.1 asks of a server; the deadline of
// the header read covers them.
asio::awaitable<boost::system::error_code> skip_blank_lines(Connection& conn) {
    constexpr std::size_t kReadSize = 4096;
    for (;;) {
        const auto data = conn.buffer.data();
        const char* bytes = static_cast<const char*>(data.data());
        std::size_t blank = 0;
        while (blank < data.size() && (bytes[blank] == '\r' || bytes[blank] == '\n')) ++blank;
        conn.buffer.consume(blank);
        if (blank < data.size()) co_return boost::system::error_code();
        auto [error, got] = co_await conn.socket.async_read_some(conn.buffer.prepare(kReadSize), asio::as_tuple(asio::use_awaitable));
        if (error) co_return error;
        conn.buffer.commit(got);
    }
}

beast::http::response<beast::http::string_body> to_wire(HttpResponse response, unsigned version, bool keep_alive) {
    beast::http::response<beast::http::string_body> out;
    out.version(version);
    out.result(response.status);
    if (!response.content_type.empty()) out.set(beast::http::field::content_type, response.content_type);
    for (auto& [name, value] : response.headers) out.set(name, value);
    out.body() = std::move(response.body);
    out.keep_alive(keep_alive);
    out.prepare_payload();
    return out;
}

} // namespace

ServingCore::ServingCore(asio::io_context& io, tcp::acceptor acceptor, std::shared_ptr<const HttpReadState> state,
                         RouteHandlers handlers, std::chrono::milliseconds request_timeout, unsigned blocking_threads)
    : m_io(io), m_acceptor(std::move(acceptor)), m_state(std::move(state)), m_handlers(std::move(handlers)),
      m_request_timeout(request_timeout),
      m_sweep_tick(std::clamp(request_timeout / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(100))),
      m_blocking(static_cast<std::size_t>(std::max(1u, blocking_threads))) {}

void ServingCore::start() {
    auto record = [this](std::exception_ptr panic) {
        if (!panic) return;
        std::lock_guard lock(m_mutex);
        m_failure = base::Error(panic_text(panic)).context("serve HTTP read API");
    };
    asio::co_spawn(m_acceptor.get_executor(), accept_loop(), record);
    asio::co_spawn(m_acceptor.get_executor(), sweep_loop(), record);
}

asio::awaitable<void> ServingCore::sweep_loop() {
    asio::steady_timer tick(m_acceptor.get_executor());
    for (;;) {
        tick.expires_after(m_sweep_tick);
        co_await tick.async_wait(asio::as_tuple(asio::use_awaitable));
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(m_mutex);
            for (auto& [key, weak] : m_connections)
                if (auto conn = weak.lock()) open.push_back(std::move(conn));
        }
        if (open.empty() && m_shutting_down.load()) co_return;
        auto now = Clock::now();
        for (auto& conn : open) {
            if (!conn->io_deadline.passed(now) && !conn->request_deadline.passed(now)) continue;
            asio::post(conn->socket.get_executor(), [this, conn, now] { sweep(conn, now); });
        }
    }
}

void ServingCore::sweep(const std::shared_ptr<Connection>& conn, Clock::time_point now) {
    if (conn->io_deadline.passed(now)) {
        conn->io_done();
        boost::system::error_code ignored;
        conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
        conn->socket.close(ignored);
        return;
    }
    if (!conn->request_deadline.passed(now) || !conn->pending || conn->pending->response) return;
    conn->request_deadline.clear();
    if (conn->in_flight) conn->in_flight->abandon();
    // The handler may run on, but its slot goes back now.
    conn->release_slot();
    conn->pending->decide(json_error_response(408, HttpErrorCode::Internal, "HTTP request timed out"), true);
}

void ServingCore::begin_shutdown() {
    asio::post(m_acceptor.get_executor(), [this] {
        if (m_shutting_down.exchange(true)) return;
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        drop_unread_requests();
    });
}

std::optional<base::Error> ServingCore::failure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void ServingCore::join_blocking() { m_blocking.join(); }

void ServingCore::drop_unread_requests() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(m_mutex);
        for (auto& [key, weak] : m_connections)
            if (auto conn = weak.lock()) open.push_back(std::move(conn));
    }
    for (auto& conn : open) {
        asio::post(conn->socket.get_executor(), [conn] {
            // A request whose body is still on its way would hold the stop until its time-out:
            // it is dropped with the idle connections, and a body left unread after an answer is
            // no longer drained. A request already read whole finishes.
            conn->draining = true;
            if (!conn->idle && !conn->reading_body && !conn->lingering) return;
            boost::system::error_code ignored;
            conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
            conn->socket.close(ignored);
        });
    }
}

void ServingCore::forget(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(m_mutex);
    m_connections.erase(conn.get());
}

asio::awaitable<void> ServingCore::accept_loop() {
    asio::steady_timer pause(m_acceptor.get_executor());
    boost::system::error_code no_endpoint;
    const tcp protocol = m_acceptor.local_endpoint(no_endpoint).protocol();
    while (!m_shutting_down.load()) {
        auto [wait_error] = co_await m_acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
        if (m_shutting_down.load() || wait_error == asio::error::operation_aborted) break;
        if (wait_error) {
            std::lock_guard lock(m_mutex);
            m_failure = base::Error(wait_error.message()).context("serve HTTP read API");
            break;
        }
        // accept4 rather than Asio's accept: the descriptor is close-on-exec from its first
        // moment, so a child started by another thread never inherits it.
        int fd = ::accept4(m_acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (transient_accept_error(err)) continue;
            if (exhaustion_error(err)) {
                pause.expires_after(kAcceptRetry);
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            std::lock_guard lock(m_mutex);
            m_failure = base::os_error(err).context("serve HTTP read API");
            break;
        }
        Strand strand = asio::make_strand(m_io.get_executor());
        boost::system::error_code ec;
        tcp::socket socket(strand);
        socket.assign(protocol, fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto conn = std::make_shared<Connection>(std::move(socket));
        {
            std::lock_guard lock(m_mutex);
            m_connections.emplace(conn.get(), conn);
        }
        asio::co_spawn(strand, session(conn), [this, conn](std::exception_ptr panic) {
            if (panic) base::log::error(kServingTarget, "HTTP read API connection failed", {{"panic", panic_text(panic)}});
            forget(conn);
        });
    }
    // Ended by a failure rather than the shutdown: the open connections drain the same way.
    m_shutting_down.store(true);
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    drop_unread_requests();
}

asio::awaitable<void> ServingCore::refuse_unreadable_header(Connection& conn, boost::system::error_code error) {
    // A client that went away, or an idle connection that timed out or was closed, gets no answer.
    if (error.category() != beast::http::make_error_code(beast::http::error::end_of_stream).category() ||
        error == beast::http::error::end_of_stream || error == beast::http::error::partial_message)
        co_return;
    auto wire = to_wire(error == beast::http::error::header_limit
                            ? json_error_response(431, HttpErrorCode::InvalidPath, "request header is too large")
                            : json_error_response(400, HttpErrorCode::InvalidPath, "request header could not be read"),
                        11, false);
    conn.io_within(kWriteLimit);
    co_await beast::http::async_write(conn.socket, wire, asio::as_tuple(asio::use_awaitable));
    conn.io_done();
}

asio::awaitable<void> ServingCore::session(std::shared_ptr<Connection> conn) {
    // Decided as the connection is taken, before a byte of it is read: a peer that sends its
    // request and closes at once leaves its socket to the kernel, listed as nobody's (uid 0),
    // and a lookup made after the request's head would find that.
    if (m_state->auth_mode == HttpAuthMode::None) conn->peer_is_serve_user = peer_is_serve_user(*conn, m_state->serve_user);
    for (;;) {
        conn->parser.emplace();
        // The limit of the route's group is set once the route is known; Beast's own default
        // would refuse a taint body before routing.
        conn->parser->body_limit(boost::none);
        conn->idle = true;
        if (m_shutting_down.load()) break;
        conn->io_within(kHeaderLimit);
        boost::system::error_code read_error = co_await skip_blank_lines(*conn);
        if (!read_error) {
            auto [header_error, n] = co_await beast::http::async_read_header(conn->socket, conn->buffer, *conn->parser,
                                                                             asio::as_tuple(asio::use_awaitable));
            read_error = header_error;
        }
        conn->io_done();
        conn->idle = false;
        if (read_error) {
            co_await refuse_unreadable_header(*conn, read_error);
            break;
        }

        std::vector<base::log::Field> fields;
        auto started = std::chrono::steady_clock::now();
        bool timed_out = false;
        HttpResponse response = co_await respond(conn, fields, timed_out);
        const auto& request = conn->parser->get();
        bool body_unread = !conn->parser->is_done() || conn->reading_body;
        bool keep_alive =
            !timed_out && !response.close_connection && request.keep_alive() && !body_unread && !m_shutting_down.load();
        auto wire = to_wire(std::move(response), request.version(), keep_alive);
        conn->io_within(kWriteLimit);
        auto [write_error, written] = co_await beast::http::async_write(conn->socket, wire, asio::as_tuple(asio::use_awaitable));
        conn->io_done();
        if (m_state->debug_events) {
            auto duration = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
            fields.push_back({"stream_duration", fmt::format("{} ms", static_cast<long long>(duration.count()))});
            base::log::emit(base::log::Level::Debug, kServingTarget, "end of stream", fields);
        }
        if (write_error || !keep_alive) break;
    }
    boost::system::error_code ignored;
    // Every close of a connection whose request body is unread lingers here, a timed-out one
    // too: closing over unread bytes would reset the connection under the answer just sent.
    // A shutdown drains nothing.
    if (!conn->reading_body && !conn->draining && conn->parser && !conn->parser->is_done() && conn->socket.is_open()) {
        conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
        conn->io_within(kLingerLimit);
        conn->lingering = true;
        char sink[16384];
        for (;;) {
            auto [drain_error, got] = co_await conn->socket.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
            if (drain_error) break;
        }
        conn->lingering = false;
        conn->io_done();
    }
    conn->socket.close(ignored);
}

asio::awaitable<HttpResponse> ServingCore::respond(std::shared_ptr<Connection> conn, std::vector<base::log::Field>& fields,
                                                  bool& timed_out) {
    auto started = Clock::now();
    const auto& request = conn->parser->get();
    if (auto refused = refuse_request_head(head_of(request), m_state->bound)) co_return std::move(*refused);
    std::string_view target = request.target();
    RouteMatch match = match_route(request.method_string(), target.substr(0, target.find('?')));
    std::vector<std::string> params = match.params;
    auto ctx = std::make_shared<RequestContext>(conn, m_state, m_blocking, std::move(params));
    if (m_state->debug_events) {
        fields = span_fields(*ctx);
        base::log::emit(base::log::Level::Debug, kServingTarget, "started processing request", fields);
    }

    HttpResponse response;
    Endpoint& endpoint = m_endpoints[match.route ? route_index(*match.route) : kRouteCount];
    if (!try_acquire(endpoint.in_flight)) {
        response = json_error_response(503, HttpErrorCode::StorageError, "HTTP read API is overloaded");
    } else {
        conn->slot = &endpoint.in_flight;
        conn->in_flight = ctx;
        conn->request_deadline.set(started + m_request_timeout);
        response = co_await await_answer(conn, ctx, std::move(match), timed_out);
        conn->request_deadline.clear();
        conn->in_flight.reset();
        conn->release_slot();
    }
    if (m_state->debug_events) {
        auto latency = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        std::vector<base::log::Field> finished = fields;
        finished.push_back({"latency", fmt::format("{} ms", static_cast<long long>(latency.count()))});
        finished.push_back({"status", std::to_string(response.status)});
        base::log::emit(base::log::Level::Debug, kServingTarget, "finished processing request", finished);
    }
    co_return response;
}

asio::awaitable<HttpResponse> ServingCore::await_answer(std::shared_ptr<Connection> conn, std::shared_ptr<RequestContext> ctx,
                                                       RouteMatch match, bool& timed_out) {
    auto pending = std::make_shared<PendingAnswer>(conn->socket.get_executor());
    conn->pending = pending;
    // The handler runs as a coroutine of its own, so that the time-out can decide without it.
    asio::co_spawn(conn->socket.get_executor(), run_route(std::move(ctx), std::move(match)),
                   asio::bind_executor(conn->socket.get_executor(), [pending](std::exception_ptr panic, HttpResponse answer) {
                       pending->decide(panic ? handler_panic_response(panic) : std::move(answer), false);
                   }));
    while (!pending->response) co_await pending->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    conn->pending.reset();
    timed_out = pending->timed_out;
    if (timed_out && conn->reading_body) {
        // The abandoned handler's body read ends at once and leaves the socket to the session,
        // which drains what is still coming after the 408.
        boost::system::error_code ignored;
        conn->socket.cancel(ignored);
        conn->reading_body = false;
    }
    co_return std::move(*pending->response);
}

asio::awaitable<HttpResponse> ServingCore::run_route(std::shared_ptr<RequestContext> ctx, RouteMatch match) {
    if (!match.route) {
        if (match.allow.empty()) co_return HttpResponse{404, {}, {}, {}};
        co_return HttpResponse{405, {}, {}, {{"allow", match.allow}}};
    }
    const RouteSpec& spec = route_spec(*match.route);
    std::uint64_t limit = body_limit(spec.group);
    RequestParser& parser = ctx->parser();
    if (auto declared = parser.content_length(); declared && *declared > limit)
        co_return HttpResponse{413, "text/plain; charset=utf-8", "length limit exceeded", {}};
    parser.body_limit(limit);
    if (spec.authenticated) {
        if (auto refused = co_await authenticate(*ctx)) co_return std::move(*refused);
    }
    co_return co_await m_handlers[*match.route](*ctx);
}

asio::awaitable<std::optional<HttpResponse>> ServingCore::authenticate(RequestContext& ctx) {
    const HttpReadState& state = *m_state;
    switch (state.auth_mode) {
    case HttpAuthMode::None:
        if (ctx.connection().peer_is_serve_user.value_or(false)) co_return std::nullopt;
        co_return unauthenticated_response();
    case HttpAuthMode::Bearer:
        if (bearer_accepts(*state.bearer_token, ctx.header("authorization"))) co_return std::nullopt;
        co_return unauthenticated_response();
    case HttpAuthMode::Hmac: break;
    }
    auto claim = read_hmac_claim(ctx.header("x-kest-component"), ctx.header("x-kest-timestamp"), ctx.header("x-kest-nonce"));
    if (!claim) co_return unauthenticated_response();
    BodyRead body = co_await ctx.read_body();
    if (!body.body) co_return json_error_response(500, HttpErrorCode::Internal, "request body could not be read");
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    if (!hmac_accepts(*state.identity_secret, state.nonce_cache, *claim, ctx.method(),
                      ctx.path(), *body.body, now.count()))
        co_return unauthenticated_response();
    co_return std::nullopt;
}

} // namespace quillmark::http
