// The age of cached rows in calendar days, their expiry, and the semantic staleness test.
#include "mcp/tools/summary/cache_age.h"

#include <limits>

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::summary {
namespace {

TEST(CacheAge, ARowExpiresTheDayAfterItsMaximumAge) {
    // In the leap year 2024, January 1 to June 29 is exactly 180 days, still within the limit;
    // June 30 makes it 181.
    EXPECT_FALSE(cache_row_expired("2024-01-01T00:00:00Z", "2024-06-29T12:00:00Z", 180));
    EXPECT_TRUE(cache_row_expired("2024-01-01T00:00:00Z", "2024-06-30T00:00:00Z", 180));
    // Calendar days, not 24-hour periods.
    EXPECT_TRUE(cache_row_expired("2024-01-01T23:59:00Z", "2024-01-02T00:01:00Z", 0));
    EXPECT_EQ(age_in_days("2024-01-01T23:59:00Z", "2024-01-02T00:01:00Z"), 1);
    // A timestamp that cannot be read leaves the row unexpired, even with a maximum age of 0.
    EXPECT_FALSE(cache_row_expired("no date", "2024-06-30T00:00:00Z", 0));
    EXPECT_FALSE(cache_row_expired("2030-01-01", "2024-06-30", 0)); // in the future
    EXPECT_EQ(age_in_days("2030-01-02", "2030-01-01"), -1);
    // Each extreme counts as its seconds divided by 86400, cut toward zero; subtracting the raw
    // seconds first would overflow 64 bits.
    EXPECT_EQ(age_in_days("unix:-9223372036854775808", "unix:9223372036854775807"),
              106751991167300 + 106751991167300);
}

TEST(CacheAge, CountsMayDriftByHalfBeforeASummaryIsStale) {
    storage::cache::SummaryCacheEntry row;
    row.caller_count = 10;
    // Against 10, the counts 15 and 5 differ by exactly half and still pass; 16 and 4 differ by 6.
    for (const auto& [current, stale] : std::vector<std::pair<std::int64_t, bool>>{
             {10, false}, {15, false}, {5, false}, {16, true}, {4, true}})
        EXPECT_EQ(summary_stale_semantic(row, current, 0), stale) << current;
    row.caller_count = 0;
    EXPECT_TRUE(summary_stale_semantic(row, 1, 0));
    EXPECT_FALSE(summary_stale_semantic(row, 0, 0));
    row.fan_out = std::numeric_limits<std::int64_t>::min();
    // This gap does not fit a signed 64-bit integer.
    EXPECT_TRUE(summary_stale_semantic(row, 0, std::numeric_limits<std::int64_t>::max()));
    row.fan_out = 0;
    row.stale_semantic = true;
    // The stored flag is enough, though both counts match.
    EXPECT_TRUE(summary_stale_semantic(row, 0, 0));
}

} // namespace
} // namespace quillmark::mcp::tools::summary
