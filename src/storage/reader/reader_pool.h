// The read pool of `serve`: up to N connections to the index, opened on demand and reused,
// shared by the MCP tools and the HTTP read API. Waiting callers are served first come, first
// served, with no time-out; the idle connection returned last is handed out first.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <utility>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::reader {

namespace detail {
struct PoolState;
}

// Sets a busy time-out of 5000 ms and foreign-key enforcement on, as "PRAGMA busy_timeout =
// 5000;PRAGMA foreign_keys = ON;" would, and plans that never depend on the values bound: the
// set-up every use of a pooled connection starts with.
Result<void> configure_reader_connection(Connection& conn);

// A connection checked out of the pool; it goes back when the guard ends (or is dropped, if it
// was left in a state another user must not inherit).
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&&) = delete;
    PooledConnection(const PooledConnection&) = delete;
    ~PooledConnection();

    Connection& operator*() { return *m_conn; }
    Connection* operator->() { return m_conn.get(); }

private:
    friend class ReaderPool;
    PooledConnection(std::shared_ptr<detail::PoolState> state, std::unique_ptr<Connection> conn);

    std::shared_ptr<detail::PoolState> m_state;
    std::unique_ptr<Connection> m_conn;
};

// A handle to one pool; copies share it (the MCP session and the HTTP read API hold one each).
// Thread-safe.
class ReaderPool {
public:
    // Blocks until a connection is free, opening a new one while fewer than the maximum exist.
    // Every checkout runs configure_reader_connection. A connection that cannot be opened (the
    // index was removed, say) is a `Pool` error; the index is never recreated.
    Result<PooledConnection> get() const;

    // Checks out a connection and runs `fn(Connection&)`, which returns a Result. An exception
    // escaping `fn` becomes `PoolInteract`; the connection goes back either way.
    template <class F>
    auto interact(F&& fn) const -> std::invoke_result_t<F, Connection&> {
        PooledConnection conn = QM_TRY(get());
        try {
            return std::forward<F>(fn)(*conn);
        } catch (...) {
            return interact_failure();
        }
    }

    std::size_t max_size() const;
    // Connections open now (idle or checked out).
    std::size_t open_count() const;
    // Callers waiting for a connection.
    std::size_t waiting() const;

private:
    friend Result<ReaderPool> open_reader_pool(const std::filesystem::path& index_path, std::size_t max_size);
    explicit ReaderPool(std::shared_ptr<detail::PoolState> state) : m_state(std::move(state)) {}
    static base::Error interact_failure();

    std::shared_ptr<detail::PoolState> m_state;
};

// Probes the index read-only (a foreign, newer or never-migrated file is refused; nothing is
// written), then builds a pool of at most `max_size` connections. `serve` passes 16.
Result<ReaderPool> open_reader_pool(const std::filesystem::path& index_path, std::size_t max_size);

} // namespace quillmark::storage::reader
