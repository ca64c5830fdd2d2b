// The two checks of PRAGMA user_version that guard every open of the index: a database written
// by a newer build, and one no migration has touched.
#pragma once

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::schema {

// Refuses a user_version outside 0..=u32::MAX (PragmaInvariant) or above the schema version
// (FutureUserVersion). 0 passes.
Result<void> read_user_version_checked(Connection& conn);

// Refuses user_version 0 (UnmigratedIndex). No range check: callers that need one call
// read_user_version_checked as well.
Result<void> read_user_version(Connection& conn);

} // namespace quillmark::storage::schema
