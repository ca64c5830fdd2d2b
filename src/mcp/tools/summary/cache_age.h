// When a cached summary may still be served and whether it still describes its entity: ages in
// whole calendar days between two stored timestamp texts, and the drift of the call counts
// the summary was written with.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "storage/caches/summary_cache.h"

namespace quillmark::mcp {

// The day number since 1970-01-01 of "unix:<seconds>" (truncated toward zero) or of a text that
// begins with a YYYY-MM-DD calendar date (whatever follows ignored); none for anything else.
std::optional<std::int64_t> timestamp_epoch_days(std::string_view text);

// now's day minus created's day (saturating), or none when either does not read.
std::optional<std::int64_t> age_in_days(std::string_view created_at, std::string_view now);

// Older than `max_age_days` whole days; a text that does not read never expires.
bool cache_row_expired(std::string_view created_at, std::string_view now, std::uint32_t max_age_days);

// The row's own flag, or either count moved from zero or by more than half its stored value.
bool summary_stale_semantic(const storage::cache::SummaryCacheEntry& row, std::int64_t caller_count,
                            std::int64_t fan_out);

} // namespace quillmark::mcp
