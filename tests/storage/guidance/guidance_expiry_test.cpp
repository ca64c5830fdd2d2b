// Expiry instants, the expiry test and review age of guidance sheets.
#include <gtest/gtest.h>

#include "storage/guidance/guidance_expiry.h"

namespace quillmark::storage::guidance {
namespace {

// Checks how guidance dates are read and compared, with sheets that carry nothing but a properties
// object. Expiry is compared as instants in whole seconds, whereas review age is compared as text.
// Values that are missing or unusable never make a sheet expired.
GuidanceSheet with(base::Json properties) {
    GuidanceSheet sheet;
    sheet.properties = std::move(properties);
    return sheet;
}

TEST(GuidanceExpiry, InstantForms) {
    // Spaces are allowed after "unix:" but not before it. The range is that of a signed 64-bit
    // integer, so one past its maximum gives nothing. Fractions are cut, 40.999 seconds counting
    // as 40, and offsets are applied: 02:00 at +02:00 is midnight UTC.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"unix:100", 100},
        {"unix: 100 ", 100},
        {"unix:+7", 7},
        {"unix:-7", -7},
        {"unix:-9223372036854775808", INT64_MIN},
        {"unix:9223372036854775808", std::nullopt},
        {"unix:", std::nullopt},
        {"unix:-", std::nullopt},
        {"unix:1.5", std::nullopt},
        {" unix:100", std::nullopt},
        {"1970-01-01T00:01:40Z", 100},
        {"1970-01-01T00:01:40.999Z", 100},
        {"2026-06-01T02:00:00+02:00", 1780272000},
        {"2026-06-01T00:00:00Z", 1780272000},
        {"2026-06-01", std::nullopt},
        {"tomorrow", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_expiry_instant(text), expected) << text;
}

TEST(GuidanceExpiry, ExpiredOnlyStrictlyAfterTheInstant) {
    struct Case {
        base::Json expires;
        std::string now;
        bool expired;
    };
    // At 59.900 the clock is still in the expiry's own second, so the sheet has not expired. A
    // numeric expiry or an unreadable current time also leaves it unexpired.
    const std::vector<Case> cases = {
        {"2026-12-31T23:59:59Z", "2027-01-01T00:00:00Z", true},
        {"2026-12-31T23:59:59Z", "2026-12-31T23:59:59.900Z", false},
        {"unix:100", "unix:101", true},
        {"unix:100", "unix:100", false},
        {" unix:100", "unix:999999", false},
        {"2026-06-01T02:00:00+02:00", "2026-06-01T00:00:01Z", true},
        {100, "unix:999999", false},
        {"unix:100", "not a time", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_expired(with({{"expires", c.expires}}), c.now), c.expired) << c.expires << " at " << c.now;
    EXPECT_FALSE(is_expired(with(base::Json::object()), "unix:1"));
}

TEST(GuidanceExpiry, ReviewAgeUsesTheLaterOfAuthoredAndReviewed) {
    const auto jan = "2026-01-15T00:00:00.000Z";
    const auto mar = "2026-03-01T00:00:00.000Z";
    const auto jun = "2026-06-15T00:00:00.000Z";
    EXPECT_FALSE(reviewed_before(with({{"authored_at", jan}, {"reviewed_at", jun}}), mar));
    EXPECT_TRUE(reviewed_before(with({{"authored_at", jan}}), mar));
    // An authored_at that is not a string is ignored and reviewed_at decides alone.
    EXPECT_TRUE(reviewed_before(with({{"reviewed_at", jan}, {"authored_at", 7}}), mar));
    EXPECT_FALSE(reviewed_before(with({{"authored_at", jun}, {"reviewed_at", jan}}), mar));
    // A sheet with neither date is not reported as due.
    EXPECT_FALSE(reviewed_before(with(base::Json::object()), mar));
    // Neither text is a full date. "2026" sorts before "2026-" because it is a prefix of it, which
    // shows the comparison is made on strings.
    EXPECT_TRUE(reviewed_before(with({{"authored_at", "2026"}}), "2026-"));
}

} // namespace
} // namespace quillmark::storage::guidance
