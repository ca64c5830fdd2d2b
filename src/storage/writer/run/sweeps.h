// The finding sweeps: removing the open findings, not linked to a tracker issue, that other runs
// raised and this run did not raise again. Decisions an operator took are never swept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::writer {

// Every open, unlinked finding of another run; the number deleted.
Result<std::uint64_t> sweep_stale_findings(Connection& conn, std::string_view run_id);

// Every open, unlinked finding of another run that a completed run no longer stands behind: one
// anchored on an entity the index no longer holds (a file, a module or a subsystem that went),
// one a failed run raised, and one on a file of `analysed_files` (core file ids) or an entity of
// such a file, which the run analysed afresh without raising it again. A deletion fact is
// anchored on what went by design, and a guidance sheet is no graph entity: both stay. The files
// are bound 500 per statement, all statements in one transaction (a savepoint when one is open);
// the number deleted.
Result<std::uint64_t> sweep_superseded_findings(Connection& conn, std::string_view run_id,
                                                std::span<const std::string> analysed_files);

// The open, unlinked findings of `rule_ids` that other runs raised on entities of
// `source_paths`; the number deleted. Either list empty: 0, nothing run. The lists are bound
// 500 values per statement, all statements in one transaction (a savepoint when one is open).
Result<std::uint64_t> sweep_scoped_secret_findings(Connection& conn, std::string_view run_id,
                                                   std::span<const std::string> rule_ids,
                                                   std::span<const std::string> source_paths);

} // namespace quillmark::storage::writer
