// Bringing an index file to the current schema: opened read-write (created when missing), the
// connection set up, every pending migration applied, and any secondary index of the entity and
// edge tables that a killed run had dropped built again.
#pragma once

#include <filesystem>
#include <string>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::schema {

// The open connection to the current index. A failure to open carries `open_context` above
// SQLite's message; a migration failure carries "apply pending migrations".
Result<Connection> open_current_index(const std::filesystem::path& path, std::string open_context);

} // namespace quillmark::storage::schema
