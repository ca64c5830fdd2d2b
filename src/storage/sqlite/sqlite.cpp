// Connections: opening with the store's flags, preparing (directly or through a small cache of
// prepared statements), batches and single-value queries.
#include "storage/sqlite/sqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "base/text/path_display.h"
#include "storage/sqlite/wal_write_buffer.h"
#include "storage/sqlite_heap/sqlite_heap.h"

namespace quillmark::storage {

// Prepared statements kept per connection by their text, so constant statements are compiled
// once. Bounded: a statement coming back to a full cache is finalized instead.
//
// The hot statements are long (the entity upsert is some 1,400 bytes) and asked for once a
// command, so a look-up hashes the text's length and its two ends only, and never copies it:
// texts alike there share a bucket and are told apart by comparison. A text's slot, once made,
// stays, so a statement goes back to its slot without a second look-up.
class StatementCache {
public:
    static constexpr std::size_t kCapacity = 64;
    using Idle = std::vector<std::unique_ptr<Statement>>;

    // The idle statements of `sql` (null before its first statement came back) and one of them,
    // if any.
    std::pair<Idle*, std::unique_ptr<Statement>> take(std::string_view sql) {
        auto it = m_idle.find(sql);
        if (it == m_idle.end()) return {nullptr, nullptr};
        Idle& idle = it->second;
        if (idle.empty()) return {&idle, nullptr};
        auto stmt = std::move(idle.back());
        idle.pop_back();
        --m_count;
        return {&idle, std::move(stmt)};
    }

    // `slot` is what take() gave; when null, `sql` is the text to make it for.
    void give_back(Idle* slot, std::string& sql, std::unique_ptr<Statement> stmt) {
        stmt->reset();
        if (m_count >= kCapacity) return;
        if (slot == nullptr) slot = &m_idle[std::move(sql)];
        slot->push_back(std::move(stmt));
        ++m_count;
    }

private:
    struct EndsHash {
        using is_transparent = void;
        static constexpr std::size_t kEnd = 48;
        std::size_t operator()(std::string_view sql) const {
            const std::hash<std::string_view> hash;
            if (sql.size() <= 2 * kEnd) return hash(sql);
            return hash(sql.substr(0, kEnd)) ^ (hash(sql.substr(sql.size() - kEnd)) * 31) ^ sql.size();
        }
    };

    std::unordered_map<std::string, Idle, EndsHash, std::equal_to<>> m_idle;
    std::size_t m_count = 0;
};

CachedStatement::CachedStatement(StatementCache* cache, StatementCache::Idle* slot, std::string sql,
                                 std::unique_ptr<Statement> stmt)
    : m_cache(cache), m_slot(slot), m_sql(std::move(sql)), m_stmt(std::move(stmt)) {}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : m_cache(std::exchange(other.m_cache, nullptr)),
      m_slot(other.m_slot),
      m_sql(std::move(other.m_sql)),
      m_stmt(std::move(other.m_stmt)) {}

CachedStatement::~CachedStatement() {
    if (m_cache != nullptr && m_stmt != nullptr) m_cache->give_back(m_slot, m_sql, std::move(m_stmt));
}

namespace {

int open_flags(OpenMode mode) {
    // One thread uses a connection at a time (the writer's task, or the holder of a pooled
    // connection), so SQLite's per-connection mutex is not needed.
    const int common = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadWriteCreate: return common | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::ReadWrite: return common | SQLITE_OPEN_READWRITE;
    case OpenMode::ReadOnly: return common | SQLITE_OPEN_READONLY;
    }
    return common | SQLITE_OPEN_READONLY;
}

// The name handed to SQLite. Builds of SQLite that read "file:" names as URIs would take a
// relative path such as "file:x?mode=memory" for a URI; "./" keeps it a plain file name.
Result<std::string> file_name_for(const std::filesystem::path& path) {
    std::string name = path.native();
    if (name.find('\0') != std::string::npos)
        return sqlite_error(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "database path contains a NUL byte");
    if (name.empty()) return sqlite_error(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "database path is empty");
    if (name.rfind("file:", 0) == 0) name.insert(0, "./");
    return name;
}

// SQLite answers a path longer than its VFS takes with a bare "unable to open database file":
// what the user must hear is that the path is too long, and which. Only asked once an open has
// failed, so a path of any length that SQLite does take is never refused here.
std::optional<std::string> too_long_path(const std::string& name, const char* vfs) {
    sqlite3_vfs* found = sqlite3_vfs_find(vfs);
    if (found == nullptr) return std::nullopt;
    std::string full = name;
    if (!full.starts_with('/')) {
        std::error_code ec;
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec) return std::nullopt;
        full = (cwd / name).native();
    }
    const auto limit = static_cast<std::size_t>(found->mxPathname);
    if (full.size() < limit) return std::nullopt;
    return fmt::format("database path is too long: {} is {} bytes, and SQLite opens paths shorter than {} bytes; move "
                       "the project (or its store, `store_dir` in kest.toml) to a shorter path",
                       base::display_path(full), full.size(), limit);
}

// Only a missing path (to be created, or refused by SQLite) or a regular file goes on to
// SQLite; a stat that fails otherwise is left to SQLite's own open to report.
Result<void> refuse_special_file(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return base::ok();
    return sqlite_error(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "database path is not a regular file");
}

bool only_separators(const char* tail) {
    for (; tail != nullptr && *tail != '\0'; ++tail) {
        const char c = *tail;
        if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Nothing reads SQLite's allocation statistics, and keeping them takes one process-wide mutex
// on every allocation, on which all reader threads would queue; and SQLite's allocations go to
// its own heap (sqlite_heap.h). Set before SQLite's own start; if something started it earlier,
// the calls are refused and nothing changes.
void configure_sqlite() {
    static const bool once = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        install_sqlite_heap();
        return true;
    }();
    (void)once;
}

// The VFS name for sqlite3_open_v2; null is the default. The buffered one only changes how
// many writes reach the file, so doing without it is no failure.
const char* vfs_name(Vfs vfs) {
    if (vfs == Vfs::Default) return nullptr;
    auto name = wal_write_buffer_vfs();
    if (name.ok()) return *name;
    base::log::debug("quillmark_storage::sqlite", "write-ahead log writes go unbuffered",
                     {{"error", name.error().joined()}});
    return nullptr;
}

} // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode, Vfs vfs) {
    configure_sqlite();
    const std::string name = QM_TRY(file_name_for(path));
    QM_TRY(refuse_special_file(name));
    sqlite3* db = nullptr;
    const char* vfs_used = vfs_name(vfs);
    const int rc = sqlite3_open_v2(name.c_str(), &db, open_flags(mode), vfs_used);
    if (rc != SQLITE_OK) {
        const int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
        std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        if ((extended & 0xff) == SQLITE_CANTOPEN)
            if (auto too_long = too_long_path(name, vfs_used)) message = std::move(*too_long);
        return sqlite_error(extended & 0xff, extended, std::move(message));
    }
    sqlite3_extended_result_codes(db, 1);
    // Before the first statement, so that reading the schema at the first prepare waits for a
    // lock too instead of failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return Connection(db);
}

Connection::Connection(sqlite3* db) : m_db(db), m_cache(std::make_unique<StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_cache(std::move(other.m_cache)),
      m_derived_table_changes(std::exchange(other.m_derived_table_changes, 0)),
      m_memos(std::move(other.m_memos)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        m_cache.reset();
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_cache = std::move(other.m_cache);
        m_derived_table_changes = std::exchange(other.m_derived_table_changes, 0);
        m_memos = std::move(other.m_memos);
    }
    return *this;
}

Connection::~Connection() {
    m_cache.reset(); // finalizes the cached statements before the handle goes
    sqlite3_close_v2(m_db);
}

base::Error Connection::last_error(int code) const {
    if (sqlite3_extended_errcode(m_db) == code)
        return sqlite_error(code & 0xff, code, std::string(sqlite3_errmsg(m_db)));
    return sqlite_error(code & 0xff, code, std::string(sqlite3_errstr(code)));
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    if (rc != SQLITE_OK) return last_error(rc);
    Statement stmt(raw);
    if (raw == nullptr) return sqlite_error(SQLITE_MISUSE, SQLITE_MISUSE, "the statement text holds no statement");
    const std::string rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!only_separators(rest.c_str()))
        return sqlite_error(SQLITE_MISUSE, SQLITE_MISUSE, "the statement text holds more than one statement");
    return stmt;
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
    auto [slot, stmt] = m_cache->take(sql);
    // The text is kept only until its slot exists: a caller's text may be gone before the guard.
    std::string key = slot == nullptr ? std::string(sql) : std::string();
    if (!stmt) stmt = std::make_unique<Statement>(QM_TRY(prepare(sql)));
    return CachedStatement(m_cache.get(), slot, std::move(key), std::move(stmt));
}

Result<void> Connection::execute_batch(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return base::ok();
    const int extended = sqlite3_extended_errcode(m_db);
    const int code = (extended & 0xff) == (rc & 0xff) ? extended : rc;
    std::string text_of_failure = message != nullptr ? message : sqlite3_errstr(code);
    sqlite3_free(message);
    return sqlite_error(code & 0xff, code, std::move(text_of_failure));
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
    Statement stmt = QM_TRY(prepare(sql));
    if (!QM_TRY(stmt.step())) return sqlite_error(SQLITE_DONE, SQLITE_DONE, "query returned no rows");
    return stmt.column_int64(0);
}

Result<std::string> Connection::query_text(std::string_view sql) {
    Statement stmt = QM_TRY(prepare(sql));
    if (!QM_TRY(stmt.step())) return sqlite_error(SQLITE_DONE, SQLITE_DONE, "query returned no rows");
    return stmt.column_text(0);
}

std::size_t Connection::next_memo_number() {
    static std::atomic<std::size_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(m_db) == 0; }

std::int64_t Connection::changes() const { return sqlite3_changes64(m_db); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

} // namespace quillmark::storage
