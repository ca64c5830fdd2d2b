// A thin owner of SQLite connections and statements: every call returns a Result whose error is
// the store's `Sqlite` variant with SQLite's own codes and message; nothing here throws.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/errors/result.h"
#include "storage/sqlite/errors.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillmark::storage {

// How a database file is opened. File names are plain paths, never URIs, so a project
// directory whose name starts with "file:" cannot turn into query parameters.
enum class OpenMode {
    ReadWriteCreate, // the write connections: the file is created when missing
    ReadWrite,       // pooled connections: a missing index is an error, never recreated empty
    ReadOnly,        // the probe before building the read pool
};

// Which VFS a connection goes through.
enum class Vfs {
    Default,
    // The write-ahead log's frames are gathered and written once a commit (sqlite/wal_write_buffer.h);
    // the default VFS when it cannot be registered.
    WalWriteBuffer,
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are 1-based, as in SQLite.
    Result<void> bind_int64(int index, std::int64_t value);
    Result<void> bind_double(int index, double value);
    Result<void> bind_text(int index, std::string_view value);
    Result<void> bind_blob(int index, std::string_view bytes);
    Result<void> bind_null(int index);

    template <std::integral I>
    Result<void> bind(int index, I value) { return bind_int64(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, double value) { return bind_double(index, value); }
    Result<void> bind(int index, std::string_view value) { return bind_text(index, value); }
    Result<void> bind(int index, const std::string& value) { return bind_text(index, value); }
    Result<void> bind(int index, const char* value) { return bind_text(index, value); }
    Result<void> bind(int index, std::nullopt_t) { return bind_null(index); }
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind(index, *value);
    }

    // Binds every argument in order, from parameter 1.
    template <class... A>
    Result<void> bind_all(const A&... args) {
        int index = 0;
        Result<void> outcome;
        ((outcome.ok() ? (outcome = bind(++index, args), 0) : 0), ...);
        return outcome;
    }

    // As bind_all, but texts are bound where they lie instead of copied: each must stay alive and
    // unchanged until the statement is reset (a cached statement is, on its way back to the
    // cache). For the writer's hot statements, whose texts are the command's own fields; a
    // temporary string is refused at compile time.
    template <class... A>
    Result<void> bind_all_borrowed(A&&... args) {
        static_assert(((!std::is_rvalue_reference_v<A&&> || std::is_trivially_copyable_v<std::decay_t<A>>) && ...),
                      "a borrowed text must outlive the statement's step");
        int index = 0;
        Result<void> outcome;
        ((outcome.ok() ? (outcome = bind_borrowed(++index, args), 0) : 0), ...);
        return outcome;
    }

    // Advances to the next row: true when a row is available, false when the statement is done.
    Result<bool> step();
    // Runs a statement that returns no rows to its end; the number of rows it changed.
    Result<std::int64_t> execute();
    // Back to the start, with every parameter unbound.
    void reset();

    int column_count() const;
    bool column_is_null(int index) const;
    // Readers are strict about types: an integer column must hold an INTEGER, a text column
    // TEXT; NULL is only accepted by the optional readers. A real column takes INTEGER or REAL.
    Result<std::int64_t> column_int64(int index) const;
    Result<std::optional<std::int64_t>> column_opt_int64(int index) const;
    Result<double> column_double(int index) const;
    Result<std::optional<double>> column_opt_double(int index) const;
    Result<std::string> column_text(int index) const;
    Result<std::optional<std::string>> column_opt_text(int index) const;
    Result<std::string> column_blob(int index) const;

    sqlite3_stmt* raw() const { return m_stmt; }

private:
    friend class Connection;
    explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}

    // The text of `value` bound without a copy (see bind_all_borrowed).
    Result<void> bind_text_borrowed(int index, std::string_view value);
    template <class T>
    Result<void> bind_borrowed(int index, const T& value) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return bind_text_borrowed(index, std::string_view(value));
        } else {
            return bind(index, value);
        }
    }
    template <class T>
    Result<void> bind_borrowed(int index, const std::optional<T>& value) {
        if (!value) return bind_null(index);
        return bind_borrowed(index, *value);
    }
    base::Error last_error(int code) const;
    base::Error column_type_error(int index) const;

    sqlite3_stmt* m_stmt = nullptr;
};

class StatementCache;

// A statement borrowed from a connection's cache; it goes back, reset, when the guard ends.
// The guard must not outlive its connection.
class CachedStatement {
public:
    CachedStatement(CachedStatement&& other) noexcept;
    CachedStatement& operator=(CachedStatement&&) = delete;
    CachedStatement(const CachedStatement&) = delete;
    ~CachedStatement();

    Statement& operator*() { return *m_stmt; }
    Statement* operator->() { return m_stmt.get(); }

private:
    friend class Connection;
    using Idle = std::vector<std::unique_ptr<Statement>>;
    CachedStatement(StatementCache* cache, Idle* slot, std::string sql, std::unique_ptr<Statement> stmt);

    StatementCache* m_cache;
    Idle* m_slot;      // where the statement goes back; null until its text has one
    std::string m_sql; // the text to make the slot for, while there is none
    std::unique_ptr<Statement> m_stmt;
};

class Connection {
public:
    // The busy time-out every connection starts with: a lock another process holds (a writer,
    // or the last connection of a process checkpointing as it closes) is waited for this long
    // before a statement reports the database locked.
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens with extended result codes and the busy time-out set before any statement runs.
    // A path that exists but is no regular file (a FIFO, a directory) is refused unopened: SQLite
    // would block on a FIFO for ever.
    static Result<Connection> open(const std::filesystem::path& path, OpenMode mode, Vfs vfs = Vfs::Default);

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // One statement; text after it other than white space and semicolons is refused, so a
    // constant statement text can never run less than it says.
    Result<Statement> prepare(std::string_view sql);
    // As prepare, through this connection's statement cache.
    Result<CachedStatement> prepare_cached(std::string_view sql);
    // Every statement of `sql` in order, stopping at the first failure; rows are discarded.
    Result<void> execute_batch(std::string_view sql);

    // The first column of the single row a query returns; no row is an error.
    Result<std::int64_t> query_int64(std::string_view sql);
    Result<std::string> query_text(std::string_view sql);

    bool in_transaction() const;
    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    sqlite3* raw() const { return m_db; }

    // Rows this connection wrote to derived tables of its temporary database (see
    // queries/derived_table.h), which the version checks of those tables leave out.
    std::int64_t& derived_table_changes() { return m_derived_table_changes; }

    // What a reader derives from the index and keeps with this connection between uses, one
    // slot per type, made on first use; each keeper checks its slot against index_version
    // (sqlite/index_version.h) itself.
    // A type's slot is found by a number it is given once per process, not by hashing its name:
    // the writer asks for its memos several times a command.
    template <class T>
    T& memo() {
        static const std::size_t number = next_memo_number();
        if (number >= m_memos.size()) m_memos.resize(number + 1);
        std::shared_ptr<void>& slot = m_memos[number];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

private:
    explicit Connection(sqlite3* db);
    base::Error last_error(int code) const;
    static std::size_t next_memo_number();

    sqlite3* m_db = nullptr;
    std::unique_ptr<StatementCache> m_cache;
    std::int64_t m_derived_table_changes = 0;
    std::vector<std::shared_ptr<void>> m_memos; // by the number of each memo's type
};

} // namespace quillmark::storage
