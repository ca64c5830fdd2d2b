// Opening a post-commit read connection on the index.
#include "analyze/post_commit/post_commit_connection.h"

#include <sqlite3.h>

namespace quillmark::analyze::post_commit {

storage::Result<storage::Connection> open_post_commit_connection(const std::filesystem::path& index_path) {
    auto conn = QM_TRY(storage::Connection::open(index_path, storage::OpenMode::ReadWriteCreate));
    sqlite3_busy_timeout(conn.raw(), 5000);
    return conn;
}

} // namespace quillmark::analyze::post_commit
