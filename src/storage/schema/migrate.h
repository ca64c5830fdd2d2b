// The migration runner: brings a database up to the schema version and stamps user_version.
#pragma once

#include <cstdint>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::schema {

// Applies every migration not recorded in schema_migrations, in version order, then sets
// user_version to the schema version (also when nothing was pending). The connection is a
// read-write connection with the store's pragmas and no open transaction.
Result<void> apply_migrations(Connection& conn);

// As apply_migrations, stopping after migration `target` and stamping `target`: the layout an
// older build left behind, for upgrade tests and tools. `target` above the schema version is
// treated as the schema version.
Result<void> apply_migrations_through(Connection& conn, std::uint32_t target);

// As apply_migrations_through, logging each migration it applies only when `logged`: a scratch
// database brought to the schema to read it off is no index being upgraded.
Result<void> apply_migrations_logged(Connection& conn, std::uint32_t target, bool logged);

} // namespace quillmark::storage::schema
