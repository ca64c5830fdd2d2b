/*
 * Compares a cached summary with the present in two independent ways: the days between two
 * timestamps, and the drift of its caller and fan-out counts.
 */
#include "mcp/tools/summary/cache_age.h"

#include <limits>

namespace quillmark::mcp::tools::summary {
namespace {

// Overflow with a negative b means the true difference is too large, with a positive b too small;
// b of 0 cannot overflow.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Twice |current - stored| above |stored|, or any move away from zero; exact in 128 bits.
bool count_moved(std::int64_t current, std::int64_t stored) {
    if (current == stored) return false;
    if (stored == 0) return true;
    const __int128 diff = static_cast<__int128>(current) - stored;
    const __int128 moved = diff < 0 ? -diff : diff;
    const __int128 base = stored < 0 ? -static_cast<__int128>(stored) : static_cast<__int128>(stored);
    // Exactly half is not a move: from a stored 10, 15 gives 10 > 10, false, while 16 gives 12 >
    // 10, true.
    return 2 * moved > base;
}

} // namespace

std::optional<std::int64_t> age_in_days(std::string_view created_at, std::string_view now) {
    const auto created = timestamp_epoch_days(created_at);
    const auto today = timestamp_epoch_days(now);
    if (!created || !today) return std::nullopt;
    // Negative when the creation day lies after now's day.
    return saturating_difference(*today, *created);
}

bool summary_stale_semantic(const storage::cache::SummaryCacheEntry& row, std::int64_t caller_count,
                            std::int64_t fan_out) {
    return row.stale_semantic || count_moved(caller_count, row.caller_count) || count_moved(fan_out, row.fan_out);
}

} // namespace quillmark::mcp::tools::summary
