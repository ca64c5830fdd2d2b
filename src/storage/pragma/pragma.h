// What is checked and set on a connection to the index before anything else runs on it: the
// journal mode, the application id stamp and the per-connection pragmas.
#pragma once

#include "storage/sqlite/application_id.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::pragma {

// For a read-write connection: refuses a foreign application id, switches the file to WAL
// (anything else is refused), stamps an unstamped file with the index's application id, then
// sets synchronous, busy time-out, WAL auto-checkpoint and foreign keys.
Result<void> open_storage_connection(Connection& conn);

// The reader-side check: the index's application id and 0 (not stamped yet) pass; a value
// outside 0..=u32::MAX is a PragmaInvariant, any other a ForeignDatabase. Writes nothing.
Result<void> read_application_id(Connection& conn);

} // namespace quillmark::storage::pragma
