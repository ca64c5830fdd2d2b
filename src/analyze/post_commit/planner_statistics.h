// The query planner's statistics of the index, brought up to date once a run has committed,
// so every reader (ours and a user's own SQL) gets the index-driven plans: without them SQLite
// guesses, and a plain lookup of an entity's callers can scan every call edge.
#pragma once

#include <filesystem>

#include "base/errors/result.h"

namespace quillmark::analyze::post_commit {

// Samples each index afresh (a bounded ANALYZE, a few milliseconds whatever the index's size).
base::Result<void> refresh_planner_statistics(const std::filesystem::path& index_path);

} // namespace quillmark::analyze::post_commit
