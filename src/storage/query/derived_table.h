// Tables of a connection's temporary database that are derived from the index to narrow a
// search, trusted only while the index stands as it did when they were built: no commit of
// another connection and no write of this one since. A table is built once the index has
// stayed unchanged from one call to the next, so a run that keeps writing never pays for
// rebuilds; until then, and wherever the table cannot be built, callers search the index.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// What a table is built for: a text that changes whenever the table may no longer answer for
// the index; none while it cannot be trusted at all (callers then search the index).
using DerivedVersion = Result<std::optional<std::string>> (*)(Connection& conn);

// The default: the index version (any commit of another connection, any write of this one).
Result<std::optional<std::string>> any_change_version(Connection& conn);

// The analyze runs as a version text, "none" without any: the latest row, how many are running
// and the latest end, which move when a run begins, is resumed or ends. While one is running,
// any commit of another connection counts as well: a live run keeps committing and so keeps a
// table rebuilt, while the row of a run that was killed leaves the index still and the table
// trusted.
Result<std::string> latest_run_version(Connection& conn);

// This connection's own writes to the index, its derived tables' bookkeeping left out.
std::int64_t own_index_writes(Connection& conn);

struct DerivedTable {
    // `state_table` names its bookkeeping table in temp; `create_sql` creates the table and its
    // indexes if missing, and empties it.
    DerivedTable(std::string_view state_table, std::string_view create_sql, Result<void> (*fill)(Connection& conn),
                 DerivedVersion version = any_change_version);

    std::string_view create_sql;
    Result<void> (*fill)(Connection& conn);
    DerivedVersion version;
    // The bookkeeping statements, written once for the table's life.
    std::string state_exists_sql;
    std::string state_read_sql;
    std::string state_reset_sql;
    std::string state_insert_sql;
};

// True when the table answers for the index as it stands now (building it when due).
Result<bool> refresh_derived_table(Connection& conn, const DerivedTable& table);

} // namespace quillmark::storage::query
