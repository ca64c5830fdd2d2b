// The full-text table's insert trigger, which writes one full-text row per entity insert. A run
// that fills an empty index drops it, and its writer writes the full-text rows of the entities
// each batch inserted in one statement before the batch commits: every committed entity is
// searchable as before, and the full-text table merges its pending terms once a batch instead of
// at every later statement. The open recreates the trigger, and fills the rows it would have
// written, wherever a run that had dropped it did not live to do so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::schema {

inline constexpr std::string_view kFullTextInsertTrigger = "entities_ai";

// Drops the insert trigger and returns the statement that creates it again, as "CREATE TRIGGER
// IF NOT EXISTS ..."; nothing when the file has no such trigger.
Result<std::optional<std::string>> drop_fulltext_insert_trigger(Connection& conn);

// Writes the full-text row of each entity among `rowids` (in any order, repeats allowed) that
// exists, replacing a row already there: the row the insert trigger writes.
Result<void> write_fulltext_rows(Connection& conn, std::vector<std::int64_t>& rowids);

// When the file is at the current schema version and lacks the insert trigger: creates it and
// writes the full-text row of every entity without one, in one transaction.
Result<void> recreate_missing_fulltext_insert_trigger(Connection& conn);

} // namespace quillmark::storage::schema
