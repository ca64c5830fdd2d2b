// One accepted HTTP/1.1 connection: its socket, read buffer and the parser of the request
// being read, with the deadlines the server's sweeper enforces. Shared by the connection's
// session and the requests it runs, so a request abandoned at its time-out can still finish
// its own step safely. Touched only on the connection's strand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/exchange/response.h"

namespace quillmark::http {

// A strand over the io_context's own executor rather than over any_io_executor: it fits in
// any_io_executor's inline storage, so every copy of a connection's executor (the socket's, a
// timer's, a work guard held by a blocking-pool job) shares only the strand's own reference-counted
// state, and whichever copy goes last frees it after every other holder is done with it.
using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using RequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;
using Clock = std::chrono::steady_clock;

class RequestContext;

// The answer of the request in flight. The first of its handler's result and its time-out
// decides it, once; the session alone puts it on the wire, so a handler that ends just as the
// time-out passes can neither lose the 408 nor send a second answer.
struct PendingAnswer {
    explicit PendingAnswer(const boost::asio::any_io_executor& strand)
        : wake(strand, std::chrono::steady_clock::time_point::max()) {}

    // Keeps the first decision; a later one is dropped.
    void decide(HttpResponse answer, bool by_timeout) {
        if (response) return;
        response = std::move(answer);
        timed_out = by_timeout;
        wake.cancel();
    }

    // Never expires: the session waits on it, and the decision cancels the wait.
    boost::asio::steady_timer wake;
    std::optional<HttpResponse> response;
    bool timed_out = false;
};

struct Connection {
    explicit Connection(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}

    // The sweeper closes the socket once this passes: it bounds each read and write.
    void io_within(Clock::duration limit) { io_deadline.set(Clock::now() + limit); }
    void io_done() { io_deadline.clear(); }
    // Gives back the endpoint slot of the request in flight, once.
    void release_slot() {
        if (slot != nullptr) slot->fetch_sub(1, std::memory_order_acq_rel);
        slot = nullptr;
    }

    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
    std::optional<RequestParser> parser;
    // Waiting for the next request's header: closed at once by a graceful shutdown.
    bool idle = true;
    // A body read is under way: the session must not read the socket beside it.
    bool reading_body = false;
    // The session drains an unread body after its answer, before the close.
    bool lingering = false;
    // Set by a graceful shutdown: a body still to come from the socket is no longer waited for.
    bool draining = false;
    // Written on the strand, read also by the sweeper, which posts to the strand only for a
    // connection whose deadline has passed.
    class Deadline {
    public:
        void set(Clock::time_point at) { m_at.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
        void clear() { m_at.store(Clock::time_point::max().time_since_epoch().count(), std::memory_order_relaxed); }
        bool passed(Clock::time_point now) const {
            return now.time_since_epoch().count() >= m_at.load(std::memory_order_relaxed);
        }

    private:
        std::atomic<Clock::rep> m_at{Clock::time_point::max().time_since_epoch().count()};
    };
    Deadline io_deadline;
    Deadline request_deadline;
    std::shared_ptr<RequestContext> in_flight;
    std::shared_ptr<PendingAnswer> pending; // while a handler runs
    std::atomic<std::size_t>* slot = nullptr;
    // Whether the peer's socket belongs to the user serve runs as: looked up once, as the
    // connection is taken, when no credentials are asked for.
    std::optional<bool> peer_is_serve_user;
};

} // namespace quillmark::http
