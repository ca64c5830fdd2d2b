// The run lifecycle outside the actor's commands: the parent/contains integrity check that
// guards every commit of a run, and the marking of runs whose process died.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"
#include "storage/writer/cmd/writer_commands.h"
#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

// The text of the first parent/contains disagreement, or nothing. Run inside an open batch it
// sees the batch's own rows. A contains edge left behind by the file a child was declared in
// before, anchored outside the child's present file, is dropped first and is no disagreement.
Result<std::optional<std::string>> check_parent_contains(Connection& conn);

// check_parent_contains, unless the run's rows agreed at its last check and nothing since could
// have changed that (WriterState::parents_agree); an agreement found is remembered.
Result<std::optional<std::string>> check_parent_contains_once(WriterContext& ctx);

// Forgets the agreement the last check found unless `command` cannot break it: a finding, an
// edge of another kind than contains, an entity without a parent that no contains edge reaches,
// or the flush and the commit that check it. Called before the command is performed.
void note_parent_agreement(WriterContext& ctx, const WriterCmd& command);

// Marks failed every running run whose heartbeat is missing or older than 24 hours; the number
// of runs marked.
Result<std::uint64_t> reconcile_stale_runs(Connection& conn);

inline constexpr std::string_view kChannelClosedReason = "writer channel closed unexpectedly";
inline constexpr std::string_view kStaleHeartbeatReason = "analyze run abandoned: stale heartbeat";

} // namespace quillmark::storage::writer
