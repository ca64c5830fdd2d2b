// The stored timestamp texts: the parser of both forms, differences and the 30-second window.
#include "mcp/tools/shared/stored_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmark::mcp {
namespace {

// Both 64-bit limits parse and one step past the upper one does not. A fraction of a second is
// dropped, and an offset is taken off the local time: 02:00 at +02:00 and 19:00 of the day before
// at -05:00 are both midnight UTC, 1704067200. 30 February is refused although 2024 is a leap
// year.
TEST(ParseStoredTimestamp, ReadsBothFormsAndRefusesTheRest) {
    const struct {
        std::string text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"unix:42", 42},
        {"unix: 42 ", 42},
        {"unix:\u00a042\u2003", 42}, // Unicode white space is trimmed too
        {"unix:+7", 7},
        {"unix:-5", -5},
        {"unix:9223372036854775807", INT64_MAX},
        {"unix:-9223372036854775808", INT64_MIN},
        {"unix:", std::nullopt},
        {"unix: ", std::nullopt},
        {"unix:1.5", std::nullopt},
        {"unix:+", std::nullopt},
        {"unix:1 2", std::nullopt},
        {"unix:12345678901234567890", std::nullopt}, // overflow
        {"unix:9223372036854775808", std::nullopt},
        {"UNIX:1", std::nullopt}, // case-sensitive prefix, then not RFC 3339 either
        {"unix:2024-01-01T00:00:00Z", std::nullopt}, // the prefix commits to the Unix form
        {"2024-01-01T00:00:00Z", 1704067200},
        {"2024-01-01T02:00:00.750+02:00", 1704067200},
        {"2023-12-31T19:00:00-05:00", 1704067200},
        {"1969-12-31T23:59:59Z", -1},
        {"2024-01-01T00:00:00", std::nullopt}, // no offset
        {"2024-02-30T00:00:00Z", std::nullopt},
        {"", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stored_timestamp(c.text), c.seconds) << c.text;
}

TEST(ElapsedSeconds, IsLaterMinusEarlierWhenBothParse) {
    // The earlier time comes first and the sign is kept: 40 - 100 is -60. The two forms may be
    // mixed, as both are reduced to seconds before the subtraction.
    EXPECT_EQ(elapsed_seconds("unix:100", "unix:40"), -60);
    EXPECT_EQ(elapsed_seconds("2024-01-01T00:00:00Z", "unix:1704067230"), 30);
    EXPECT_EQ(elapsed_seconds("nope", "unix:40"), std::nullopt);
    EXPECT_EQ(elapsed_seconds("unix:40", "nope"), std::nullopt);
    // A difference beyond 64 bits has no value rather than a wrapped one.
    EXPECT_EQ(elapsed_seconds("unix:-9223372036854775808", "unix:9223372036854775807"), std::nullopt);
}

// The limit is 30: a gap of 30 holds, 31 does not, and neither does -1, where the later time comes
// first. A text that does not parse gives false. In the last pair a wrapped 64-bit difference
// would come out as 1 and pass, so the overflow has to be noticed.
TEST(WithinSeconds, HoldsFromZeroToTheLimitInclusive) {
    const struct {
        const char* earlier;
        const char* later;
        bool within;
    } cases[] = {
        {"unix:100", "unix:130", true},  {"unix:100", "unix:131", false}, {"unix:100", "unix:99", false},
        {"unix:100", "unix:100", true},  {"bad", "unix:100", false},      {"unix:100", "bad", false},
        {"unix:9223372036854775807", "unix:-9223372036854775808", false},
    };
    for (const auto& c : cases) EXPECT_EQ(within_seconds(c.earlier, c.later, 30), c.within) << c.earlier << " " << c.later;
}

TEST(UtcNowText, IsTheUnixFormOfTheCurrentSecond) {
    // The clock is read on both sides of the call, so the test holds even when a second ends in
    // between. Both readings are floored because the text carries whole seconds.
    const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string now = utc_now_text();
    const auto after = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    ASSERT_TRUE(now.starts_with("unix:")) << now;
    auto seconds = parse_stored_timestamp(now);
    // Stops the test here when nothing was parsed, since the next lines dereference the optional.
    ASSERT_TRUE(seconds);
    EXPECT_GE(*seconds, before.count());
    EXPECT_LE(*seconds, after.count());
}

} // namespace
} // namespace quillmark::mcp
