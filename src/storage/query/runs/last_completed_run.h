// The statistics of the last run that completed: what it recorded of the plug-ins whose facts the
// index holds, read by the next run before it decides what to analyse again.
#pragma once

#include <optional>
#include <string>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// The stats text of the completed run started last; none when no run has completed.
Result<std::optional<std::string>> last_completed_run_stats(Connection& conn);

} // namespace quillmark::storage::query
