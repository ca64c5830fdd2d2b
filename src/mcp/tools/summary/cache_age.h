// How old a cached summary is and whether it still describes its entity: its age in whole
// calendar days (the expiry rule itself is summary_policy.h's), and the drift of the call
// counts the summary was written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "mcp/tools/shared/summary_policy.h"
#include "storage/cache/summary_cache.h"

namespace quillmark::mcp::tools::summary {

// now's day minus created's day (saturating), or none when either does not read.
std::optional<std::int64_t> age_in_days(std::string_view created_at, std::string_view now);

// The row's own flag, or either count moved from zero or by more than half its stored value.
bool summary_stale_semantic(const storage::cache::SummaryCacheEntry& row, std::int64_t caller_count,
                            std::int64_t fan_out);

} // namespace quillmark::mcp::tools::summary
