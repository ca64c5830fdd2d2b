// The secondary indexes of the entity and edge tables: dropped while a run fills an empty index
// and built once after its rows are in, which costs a fraction of keeping each of them up to date
// row by row; and recreated on open wherever a run that had dropped them did not live to do so.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::schema {

// "CREATE [UNIQUE] INDEX name ..." or "CREATE TRIGGER name ..." as stored, made "... IF NOT EXISTS
// name ...", so that running it again does nothing once done.
std::string create_if_not_exists(std::string sql);

// True when neither the entity nor the edge table holds a row.
Result<bool> row_tables_empty(Connection& conn);

// Drops the secondary indexes of the entity and edge tables the file holds, but unique ones, and
// returns the statements that build them again, each as "CREATE ... IF NOT EXISTS". The readers
// whose statements name an edge index in INDEXED BY run them without the name meanwhile
// (queries/query_support.h).
Result<std::vector<std::string>> drop_secondary_indexes(Connection& conn);

// The lineage's index by SEI: dropped while the identity pass fills an empty lineage
// (storage/writer/writer_deferred_indexes.h) and, like the row tables' indexes, recreated on open.
inline constexpr std::string_view kLineageIndex = "ix_sei_lineage_sei";

// Drops the index `name` when the file holds it, returning the statement that builds it again as
// "CREATE ... IF NOT EXISTS"; nothing when the file lacks it.
Result<std::optional<std::string>> drop_index(Connection& conn, std::string_view name);

// Runs the statements drop_secondary_indexes returned.
Result<void> create_secondary_indexes(Connection& conn, const std::vector<std::string>& statements);

// The names of the secondary indexes the current schema gives the entity and edge tables.
const std::vector<std::string_view>& row_table_index_names();

// True when the file's user_version is the current schema version.
Result<bool> at_current_schema_version(Connection& conn);

// Builds each secondary index of the entity and edge tables, and the lineage's, that the current
// schema defines and the file lacks; nothing when the file is not at the current schema version
// (its migrations come first) or lacks none.
Result<void> recreate_missing_secondary_indexes(Connection& conn);

// The statement by which the current schema creates the trigger `name`.
Result<std::string> current_schema_trigger(std::string_view name);

} // namespace quillmark::storage::schema
