// The request view of handlers and the on-demand body read.
#include "http/exchange/request.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "http/exchange/error_model.h"
#include "storage/sqlite/errors.h"

namespace quillmark::http {
namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

// A body may take as long as a header to arrive; the request's own time-out ends it sooner.
constexpr std::chrono::seconds kBodyReadLimit{30};
constexpr std::string_view kAbandoned = "the request timed out";

} // namespace

base::Error blocking_step_failure(std::exception_ptr panic) {
    return storage::storage_error(storage::StorageError::PoolInteract{panic_text(panic)});
}

base::Error abandoned_step_failure() {
    return storage::storage_error(storage::StorageError::PoolInteract{"the request was abandoned before this step"});
}

RequestContext::RequestContext(std::shared_ptr<Connection> connection, std::shared_ptr<const HttpReadState> state,
                               asio::thread_pool& blocking, std::vector<std::string> params)
    : m_connection(std::move(connection)), m_state(std::move(state)), m_blocking(&blocking),
      m_params(std::move(params)) {}

std::string_view RequestContext::method() const { return m_connection->parser->get().method_string(); }

std::string_view RequestContext::path() const {
    std::string_view target = m_connection->parser->get().target();
    std::string_view path = target.substr(0, target.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

std::string_view RequestContext::query() const {
    std::string_view target = m_connection->parser->get().target();
    std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

std::optional<std::string_view> RequestContext::header(std::string_view name) const {
    const auto& request = m_connection->parser->get();
    auto it = request.find(name);
    if (it == request.end()) return std::nullopt;
    return it->value();
}


asio::awaitable<BodyRead> RequestContext::read_body() {
    if (m_body) co_return *m_body;
    // Once the request has been answered by its time-out the socket is the session's.
    if (m_stop.stop_requested()) co_return BodyRead{std::nullopt, std::string(kAbandoned)};
    Connection& conn = *m_connection;
    // Hold the connection across the suspensions below, whatever happens to the session.
    std::shared_ptr<Connection> keep = m_connection;
    RequestParser& parser = *conn.parser;
    if (!parser.is_done()) {
        conn.reading_body = true;
        if (!m_sent_continue && beast::iequals(parser.get()[beast::http::field::expect], "100-continue")) {
            m_sent_continue = true;
            beast::http::response<beast::http::empty_body> proceed{beast::http::status::continue_, 11};
            conn.io_within(kBodyReadLimit);
            auto [ec, n] = co_await beast::http::async_write(conn.socket, proceed, asio::as_tuple(asio::use_awaitable));
            if (m_stop.stop_requested()) co_return BodyRead{std::nullopt, std::string(kAbandoned)};
            conn.io_done();
            if (ec) {
                conn.reading_body = false;
                m_body = BodyRead{std::nullopt, ec.message()};
                co_return *m_body;
            }
        }
        // During a shutdown only what has already arrived is read: the sweeper closes the
        // socket at its next round.
        conn.io_within(conn.draining ? Clock::duration::zero() : kBodyReadLimit);
        // Read step by step rather than in one composed read: a step that completes after the
        // request was abandoned must not start another read on the session's socket.
        beast::error_code ec;
        while (!parser.is_done()) {
            auto [step, n] = co_await beast::http::async_read_some(conn.socket, conn.buffer, parser,
                                                                   asio::as_tuple(asio::use_awaitable));
            if (m_stop.stop_requested()) co_return BodyRead{std::nullopt, std::string(kAbandoned)};
            if (step) {
                ec = step;
                break;
            }
        }
        conn.io_done();
        conn.reading_body = false;
        if (ec == beast::http::error::body_limit) {
            m_body = BodyRead{std::nullopt, "length limit exceeded"};
            co_return *m_body;
        }
        if (ec) {
            m_body = BodyRead{std::nullopt, ec.message()};
            co_return *m_body;
        }
    }
    m_body = BodyRead{parser.get().body(), {}};
    co_return *m_body;
}

} // namespace quillmark::http
