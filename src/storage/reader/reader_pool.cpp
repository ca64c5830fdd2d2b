// The read pool: a read-only probe of the index, then connections opened on demand (read-write,
// never create) and handed out in arrival order of the callers.
#include "storage/reader/reader_pool.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "storage/schema/user_version.h"
#include "storage/sqlite/errors.h"
#include "storage/pragma/pragma.h"

namespace quillmark::storage::reader {

namespace detail {

struct PoolState {
    std::filesystem::path path;
    std::size_t max_size = 0;

    std::mutex mutex;
    std::condition_variable changed;
    // back: the latest returned, handed out first, so the few connections in steady use keep
    // their page caches warm instead of every connection in turn
    std::deque<std::unique_ptr<Connection>> idle;
    std::size_t open = 0;                          // idle + checked out + being opened
    std::uint64_t next_ticket = 0;                 // handed to each caller on arrival
    std::uint64_t serving = 0;                     // the ticket whose turn it is

    void give_back(std::unique_ptr<Connection> conn) {
        // A user that left a transaction open must not pass it on to the next one.
        if (conn->in_transaction() && !conn->execute_batch("ROLLBACK").ok()) conn.reset();
        std::lock_guard lock(mutex);
        if (conn)
            idle.push_back(std::move(conn));
        else
            --open;
        changed.notify_all();
    }
};

} // namespace detail

Result<void> configure_reader_connection(Connection& conn) {
    // The busy timeout and foreign keys through the C interface, at every checkout: nothing to
    // compile, and foreign-key enforcement is only switched when it is off. Setting it by PRAGMA
    // would expire every prepared statement of the connection, so each checkout would compile
    // its cached statements again.
    int rc = sqlite3_busy_timeout(conn.raw(), Connection::kBusyTimeoutMs);
    if (rc == SQLITE_OK) rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    // One plan per statement, whatever is bound: otherwise a statement whose LIKE pattern is a
    // parameter is compiled again each time the pattern changes, for a prefix range no index of
    // the store can give (LIKE folds case, every text index compares bytes).
    if (rc == SQLITE_OK) rc = sqlite3_db_config(conn.raw(), SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    if (rc != SQLITE_OK) return sqlite_error(rc & 0xff, rc, std::string(sqlite3_errstr(rc)));
    return base::ok();
}

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolState> state, std::unique_ptr<Connection> conn)
    : m_state(std::move(state)), m_conn(std::move(conn)) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : m_state(std::move(other.m_state)), m_conn(std::move(other.m_conn)) {}

PooledConnection::~PooledConnection() {
    if (m_state && m_conn) m_state->give_back(std::move(m_conn));
}

Result<PooledConnection> ReaderPool::get() const {
    detail::PoolState& s = *m_state;
    std::unique_ptr<Connection> conn;
    {
        std::unique_lock lock(s.mutex);
        const std::uint64_t ticket = s.next_ticket++;
        s.changed.wait(lock, [&] { return ticket == s.serving && (!s.idle.empty() || s.open < s.max_size); });
        ++s.serving;
        if (!s.idle.empty()) {
            conn = std::move(s.idle.back());
            s.idle.pop_back();
        } else {
            ++s.open; // the slot is held while the connection opens outside the lock
        }
        s.changed.notify_all(); // the next caller in line may go now
    }
    if (!conn) {
        auto opened = Connection::open(s.path, OpenMode::ReadWrite);
        if (!opened.ok()) {
            {
                std::lock_guard lock(s.mutex);
                --s.open;
                s.changed.notify_all();
            }
            const auto failure = sqlite_failure_of(opened.error());
            return storage_error(StorageError::Pool{failure ? failure->text() : opened.error().message()});
        }
        conn = std::make_unique<Connection>(std::move(opened).value());
    }
    PooledConnection guard(m_state, std::move(conn));
    QM_TRY(configure_reader_connection(*guard));
    return guard;
}

std::size_t ReaderPool::max_size() const { return m_state->max_size; }

std::size_t ReaderPool::open_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->open;
}

std::size_t ReaderPool::waiting() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<std::size_t>(m_state->next_ticket - m_state->serving);
}

base::Error ReaderPool::interact_failure() { return storage_error(StorageError::PoolInteract{"Panic"}); }

Result<ReaderPool> open_reader_pool(const std::filesystem::path& index_path, std::size_t max_size) {
    {
        Connection probe = QM_TRY(Connection::open(index_path, OpenMode::ReadOnly));
        QM_TRY(probe.query_int64("PRAGMA schema_version"));
        QM_TRY(pragma::read_application_id(probe));
        QM_TRY(schema::read_user_version_checked(probe));
        QM_TRY(schema::read_user_version(probe));
    }
    // A pool that can never hand out a connection would make every caller wait forever.
    if (max_size == 0) return storage_error(StorageError::PoolBuild{"the pool size must be at least 1"});
    auto state = std::make_shared<detail::PoolState>();
    state->path = index_path;
    state->max_size = max_size;
    return ReaderPool(std::move(state));
}

} // namespace quillmark::storage::reader
