// Open, set up, migrate.
#include "storage/schema/current_index.h"

#include "storage/schema/migrate.h"
#include "storage/sqlite/pragma.h"

namespace quillmark::storage::schema {

Result<Connection> open_current_index(const std::filesystem::path& path, std::string open_context) {
    auto conn = QM_TRY_CTX(Connection::open(path, OpenMode::ReadWriteCreate), std::move(open_context));
    QM_TRY(pragma::open_storage_connection(conn));
    QM_TRY_CTX(apply_migrations(conn), "apply pending migrations");
    return conn;
}

} // namespace quillmark::storage::schema
