// Where the sidecar lives and how a connection to it is set up.
#include "storage/embeddings/embeddings.h"

#include "config/store/store_paths.h"

namespace quillmark::storage::embeddings {
namespace {

// The timeout belongs to the connection and is not stored in the file, so each open sets it again.
// It runs ahead of the other statements so that the wait already applies to them.
constexpr std::string_view kSetUp = "PRAGMA busy_timeout = 5000;";
// The mode the database answers is not checked: a sidecar that cannot use WAL still works.
constexpr std::string_view kJournal = "PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;";

// The three-part primary key lets vectors of several models and content versions of one entity
// coexist. IF NOT EXISTS leaves a table already there untouched, even if its columns differ.
constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS entity_embeddings ("
    "entity_id TEXT NOT NULL, "
    "content_hash TEXT NOT NULL, "
    "model_id TEXT NOT NULL, "
    "dim INTEGER NOT NULL, "
    "vec BLOB NOT NULL, "
    "cost_usd REAL NOT NULL DEFAULT 0, "
    "tokens_input INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL, "
    "last_accessed_at TEXT NOT NULL, "
    "PRIMARY KEY (entity_id, content_hash, model_id))";

// Common set-up of both ways to open; the first failing step ends it. WAL mode is recorded in the
// database file, so even an open that creates no table may change the file.
Result<Connection> open_with(const std::filesystem::path& file, OpenMode mode, bool create_table) {
    Connection conn = QM_TRY(Connection::open(file, mode));
    QM_TRY(conn.execute_batch(kSetUp));
    QM_TRY(conn.execute_batch(kJournal));
    if (create_table) QM_TRY(conn.execute_batch(kCreateTable));
    return conn;
}

} // namespace

std::filesystem::path embeddings_db_path(const std::filesystem::path& project_root) {
    return config::store::resolve_store_dir(project_root) / "embeddings.db";
}

Result<Connection> open_embeddings_db(const std::filesystem::path& project_root) {
    return open_embeddings_db_at(embeddings_db_path(project_root));
}

Result<Connection> open_embeddings_db_at(const std::filesystem::path& file) {
    return open_with(file, OpenMode::ReadWriteCreate, true);
}

// A file without the table still opens successfully; the lack shows only when a query such as
// count_embeddings is prepared.
Result<Connection> open_existing_embeddings_db(const std::filesystem::path& file) {
    return open_with(file, OpenMode::ReadWrite, false);
}

// COUNT(*) yields one row even for an empty table, so an empty sidecar gives 0 and not an empty
// optional.
Result<std::optional<std::int64_t>> count_embeddings(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT COUNT(*) FROM entity_embeddings"));
    if (!QM_TRY(stmt->step())) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(QM_TRY(stmt->column_int64(0)));
}

} // namespace quillmark::storage::embeddings
