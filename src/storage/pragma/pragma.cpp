// Connection set-up of the write side and the reader-side identity check.
#include "storage/pragma/pragma.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "base/json/json.h"
#include "base/text/ascii.h"

namespace quillmark::storage::pragma {

namespace {

constexpr std::string_view kConnectionPragmas =
    "PRAGMA synchronous = NORMAL;PRAGMA busy_timeout = 5000;PRAGMA wal_autocheckpoint = 1000;"
    "PRAGMA foreign_keys = ON;";

} // namespace

Result<void> open_storage_connection(Connection& conn) {
    // The application id is read before the journal mode is touched: switching to WAL rewrites
    // the header, and a file that belongs to another program must be left exactly as it was.
    const std::int64_t raw_id = QM_TRY(conn.query_int64("PRAGMA application_id"));
    const auto application_id = static_cast<std::uint32_t>(raw_id);
    if (application_id != kApplicationId && application_id != 0)
        return storage_error(StorageError::ForeignDatabase{application_id});

    const std::string mode = QM_TRY(conn.query_text("PRAGMA journal_mode = WAL"));
    if (!base::ascii_iequals(mode, "wal"))
        return storage_error(StorageError::PragmaInvariant{
            fmt::format("expected WAL journal mode, got {} \u2014 ADR-011's synchronous=NORMAL durability posture "
                        "requires WAL",
                        base::debug_quote(mode))});

    if (application_id == 0) QM_TRY(conn.execute_batch(fmt::format("PRAGMA application_id = {};", kApplicationId)));
    QM_TRY(conn.execute_batch(kConnectionPragmas));
    return base::ok();
}

Result<void> read_application_id(Connection& conn) {
    const std::int64_t value = QM_TRY(conn.query_int64("PRAGMA application_id"));
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max())
        return storage_error(StorageError::PragmaInvariant{
            fmt::format("PRAGMA application_id returned out-of-range value {}; expected 0..=u32::MAX", value)});
    const auto application_id = static_cast<std::uint32_t>(value);
    if (application_id == kApplicationId || application_id == 0) return base::ok();
    return storage_error(StorageError::ForeignDatabase{application_id});
}

} // namespace quillmark::storage::pragma
