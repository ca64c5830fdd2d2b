// The run lifecycle outside the actor's commands: the parent/contains integrity check that
// guards every commit of a run, and the marking of runs whose process died.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

// The text of the first parent/contains disagreement, or nothing. Run inside an open batch it
// sees the batch's own rows. A contains edge left behind by the file a child was declared in
// before, anchored outside the child's present file, is dropped first and is no disagreement.
Result<std::optional<std::string>> check_parent_contains(Connection& conn);

// Marks failed every running run whose heartbeat is missing or older than 24 hours; the number
// of runs marked.
Result<std::uint64_t> reconcile_stale_runs(Connection& conn);

inline constexpr std::string_view kChannelClosedReason = "writer channel closed unexpectedly";
inline constexpr std::string_view kStaleHeartbeatReason = "analyze run abandoned: stale heartbeat";

} // namespace quillmark::storage::writer
