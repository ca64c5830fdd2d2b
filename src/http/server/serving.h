// The running HTTP read API on its runtime: the accept loop, one session per connection, the
// request pipeline (route, load shedding, time-out, body limit, authentication, handler) and
// the graceful shutdown that closes the listener and idle connections and lets in-flight
// requests finish.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "http/routes/router.h"
#include "http/server/connection.h"
#include "http/server/state.h"

namespace quillmark::http {

inline constexpr std::size_t kEndpointLimit = 64;

class ServingCore {
public:
    ServingCore(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor,
                std::shared_ptr<const HttpReadState> state, RouteHandlers handlers,
                std::chrono::milliseconds request_timeout, unsigned blocking_threads);

    // Posts the accept loop; the io_context's threads then run everything.
    void start();
    // Thread-safe: no new connection is accepted, idle ones and those whose request is not read
    // whole are closed, busy ones close after their current answer.
    void begin_shutdown();
    // The accept loop's fatal failure, once the io_context has run out of work.
    std::optional<base::Error> failure() const;

private:
    struct Endpoint {
        std::atomic<std::size_t> in_flight{0};
    };

    boost::asio::awaitable<void> accept_loop();
    // Enforces the I/O limits and the request time-out of every connection; one timer for the
    // whole server rather than one per operation keeps a request free of timer traffic.
    boost::asio::awaitable<void> sweep_loop();
    void sweep(const std::shared_ptr<Connection>& conn, Clock::time_point now);
    boost::asio::awaitable<void> session(std::shared_ptr<Connection> conn);
    // Fills `fields` with the request's span fields when DEBUG events are on; `timed_out` tells
    // that the answer is the time-out's 408, after which the connection closes.
    boost::asio::awaitable<HttpResponse> respond(std::shared_ptr<Connection> conn, std::vector<base::log::Field>& fields,
                                                 bool& timed_out);
    // Waits for the first of the handler's result and the time-out.
    boost::asio::awaitable<HttpResponse> await_answer(std::shared_ptr<Connection> conn, std::shared_ptr<RequestContext> ctx,
                                                      RouteMatch match, bool& timed_out);
    // 400 for a header that does not parse, 431 for one over the limit; nothing for a client
    // that went away.
    boost::asio::awaitable<void> refuse_unreadable_header(Connection& conn, boost::system::error_code error);
    boost::asio::awaitable<HttpResponse> run_route(std::shared_ptr<class RequestContext> ctx, RouteMatch match);
    boost::asio::awaitable<std::optional<HttpResponse>> authenticate(RequestContext& ctx);
    // Closes the idle connections and those waiting for a request body or draining one.
    void drop_unread_requests();
    void forget(const std::shared_ptr<Connection>& conn);

    boost::asio::io_context& m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    std::shared_ptr<const HttpReadState> m_state;
    RouteHandlers m_handlers;
    std::chrono::milliseconds m_request_timeout;
    std::chrono::milliseconds m_sweep_tick;
    boost::asio::thread_pool m_blocking;
    std::array<Endpoint, kRouteCount + 1> m_endpoints; // the last one: not found
    std::atomic<bool> m_shutting_down{false};

    mutable std::mutex m_mutex;
    std::unordered_map<Connection*, std::weak_ptr<Connection>> m_connections;
    std::optional<base::Error> m_failure;

public:
    // Joins the blocking pool once the io_context has stopped.
    void join_blocking();
};

} // namespace quillmark::http
