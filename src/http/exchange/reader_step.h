// The one blocking step of a read route: a connection checked out of the shared reader pool,
// set up, and handed to the route's reads.
#pragma once

#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "http/exchange/request.h"
#include "storage/reader/reader_pool.h"

namespace quillmark::http {

// Runs `read(conn)` (returning a base::Result) on a configured pooled connection inside one
// blocking step; a checkout failure is the pool's error.
template <class F>
auto on_reader(RequestContext& request, F read) -> boost::asio::awaitable<std::invoke_result_t<F, storage::Connection&>> {
    const storage::reader::ReaderPool& pool = request.state().pool;
    co_return co_await request.run_blocking([&]() -> std::invoke_result_t<F, storage::Connection&> {
        auto conn = QM_TRY(pool.get());
        QM_TRY(storage::reader::configure_reader_connection(*conn));
        return read(*conn);
    });
}

} // namespace quillmark::http
