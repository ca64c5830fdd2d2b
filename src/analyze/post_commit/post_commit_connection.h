// The connection the passes after the commit read through: the run's one read connection,
// opened read-only once the writer is up (analyze/run/run_context.h), rather than one of their
// own per pass.
#pragma once

#include "base/errors/result.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::post_commit {

// The run's read connection, or the error it could not be opened with.
using RunReader = storage::Result<storage::Connection>;

// The connection to read through; when the run has none, the error it could not be opened with.
base::Result<storage::Connection*> read_connection(RunReader* reader);

} // namespace quillmark::analyze::post_commit
