// Entity rows for the tool tests: a record with the fields a case sets, and its insertion into
// an index with every column the record carries.
#pragma once

#include <optional>
#include <string>

#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::testing {

// "plugin:kind:name" with name and short name from the id, properties "{}".
storage::EntityRecord entity_record(const std::string& id);
// The same with a source path and line span.
storage::EntityRecord entity_record(const std::string& id, const std::string& path, std::int64_t line_start,
                                    std::int64_t line_end);

// Inserts (or replaces) the row; throws on failure.
void insert_entity(storage::Connection& conn, const storage::EntityRecord& entity);

} // namespace quillmark::mcp::testing
