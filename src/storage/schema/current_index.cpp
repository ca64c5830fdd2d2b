// Open, set up, migrate, and build the secondary indexes and the full-text insert trigger a run
// killed in its plug-in phase left dropped.
#include "storage/schema/current_index.h"

#include "base/log/log.h"
#include "storage/schema/fulltext_inserts.h"
#include "storage/schema/migrate.h"
#include "storage/schema/secondary_indexes.h"
#include "storage/pragma/pragma.h"

namespace quillmark::storage::schema {

Result<Connection> open_current_index(const std::filesystem::path& path, std::string open_context) {
    auto conn = QM_TRY_CTX(Connection::open(path, OpenMode::ReadWriteCreate), std::move(open_context));
    QM_TRY(pragma::open_storage_connection(conn));
    QM_TRY_CTX(apply_migrations(conn), "apply pending migrations");
    // Without them every answer is still right, only slower; the next open tries again.
    if (auto rebuilt = recreate_missing_secondary_indexes(conn); !rebuilt.ok())
        base::log::warn("quillmark_storage::schema", "secondary indexes missing from the index not rebuilt",
                        {{"error", rebuilt.error().joined()}});
    // Without it the entities written from here on would not be found by full-text search.
    QM_TRY_CTX(recreate_missing_fulltext_insert_trigger(conn), "recreate the full-text insert trigger");
    return conn;
}

} // namespace quillmark::storage::schema
