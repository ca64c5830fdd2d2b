// What a route handler sees of one request: method, raw path, query, headers, path parameters,
// the body (read on demand within the group's limit), the shared state, and the blocking pool
// on which it runs SQL, file reads and ReaderPool::get.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/errors/result.h"
#include "http/server/connection.h"
#include "http/server/state.h"

namespace quillmark::http {

// The body as read, or why it could not be (the reader's own text, such as "length limit
// exceeded").
struct BodyRead {
    std::optional<std::string> body;
    std::string failure;
};

// The error a blocking step gives when it escapes with an exception, or never started because
// its request was abandoned.
base::Error blocking_step_failure(std::exception_ptr panic);
base::Error abandoned_step_failure();

class RequestContext {
public:
    RequestContext(std::shared_ptr<Connection> connection, std::shared_ptr<const HttpReadState> state,
                   boost::asio::thread_pool& blocking, std::vector<std::string> params);

    std::string_view method() const;
    // The request target's path without its query, exactly as sent; "/" when empty.
    std::string_view path() const;
    // The text after the first "?", without it; empty when there is none.
    std::string_view query() const;
    // The first value of the header (names compare case-insensitively), as received.
    std::optional<std::string_view> header(std::string_view name) const;
    const std::vector<std::string>& params() const { return m_params; }
    const HttpReadState& state() const { return *m_state; }
    RequestParser& parser() { return *m_connection->parser; }
    Connection& connection() { return *m_connection; }

    // Reads the whole body once (later calls return the same bytes), sending "100 Continue"
    // first when the client waits for it.
    boost::asio::awaitable<BodyRead> read_body();

    // Set when the request has been answered without its handler (time-out): blocking steps not
    // yet begun are skipped.
    void abandon() { m_stop.request_stop(); }
    std::stop_token stop_token() const { return m_stop.get_token(); }

    // Runs `fn` (returning a base::Result) on the blocking pool and resumes on the request's
    // executor. An escaping exception becomes a PoolInteract failure.
    //
    // The job lets go of everything it holds (the step with its captures, the stop token) before
    // it posts the result, and the work guard travels with the result: once the handler can run
    // on the strand, nothing of the job is left running beside it on the pool thread.
    template <class F>
    boost::asio::awaitable<std::invoke_result_t<F>> run_blocking(F fn) {
        using R = std::invoke_result_t<F>;
        co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(R)>(
            [this, fn = std::move(fn)](auto handler) mutable {
                auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                boost::asio::post(*m_blocking, [handler = std::move(handler), work = std::move(work),
                                                stop = m_stop.get_token(), fn = std::move(fn)]() mutable {
                    std::optional<R> result;
                    {
                        F step = std::move(fn);
                        if (stop.stop_requested()) {
                            result.emplace(abandoned_step_failure());
                        } else {
                            try {
                                result.emplace(step());
                            } catch (...) {
                                result.emplace(blocking_step_failure(std::current_exception()));
                            }
                        }
                    }
                    stop = {};
                    auto executor = work.get_executor();
                    boost::asio::post(executor, [handler = std::move(handler), work = std::move(work),
                                                 result = std::move(*result)]() mutable {
                        std::move(handler)(std::move(result));
                    });
                });
            },
            boost::asio::use_awaitable);
    }

private:
    std::shared_ptr<Connection> m_connection;
    std::shared_ptr<const HttpReadState> m_state;
    boost::asio::thread_pool* m_blocking;
    std::vector<std::string> m_params;
    std::optional<BodyRead> m_body;
    bool m_sent_continue = false;
    std::stop_source m_stop;
};

} // namespace quillmark::http
