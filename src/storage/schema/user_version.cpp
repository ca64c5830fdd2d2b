// PRAGMA user_version checks.
#include "storage/schema/user_version.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "storage/schema/migrations.h"

namespace quillmark::storage::schema {

// Both checks read the value as 64 bits, so nothing is narrowed before it has been judged.
Result<void> read_user_version_checked(Connection& conn) {
    const std::int64_t value = QM_TRY(conn.query_int64("PRAGMA user_version"));
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        return storage_error(StorageError::PragmaInvariant{
            fmt::format("PRAGMA user_version returned out-of-range value {}; expected 0..=u32::MAX", value)});
    // Equal or lower versions pass, since only a version above this build's own is refused.
    if (value > kSchemaVersion)
        return storage_error(StorageError::FutureUserVersion{static_cast<std::uint32_t>(value), kSchemaVersion});
    return base::ok();
}

Result<void> read_user_version(Connection& conn) {
    const std::int64_t value = QM_TRY(conn.query_int64("PRAGMA user_version"));
    // SQLite gives a new file user_version 0.
    if (value == 0) return storage_error(StorageError::UnmigratedIndex{});
    return base::ok();
}

} // namespace quillmark::storage::schema
