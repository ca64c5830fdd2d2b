#include "base/time/time.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

std::string text_of(UtcInstant instant) {
    auto r = format_instant_text(instant);
    return r.ok() ? *r : "error: " + r.error().message();
}

TEST(InstantText, FixedShapeWithTruncatedMilliseconds) {
    struct Case {
        UtcInstant instant;
        std::string_view text;
    };
    const Case cases[] = {
        {{0, 0}, "1970-01-01T00:00:00.000Z"},
        {{1'798'761'599, 999'999'999}, "2026-12-31T23:59:59.999Z"},
        {{1'798'761'600, 0}, "2027-01-01T00:00:00.000Z"},
        {{1'709'164'800, 1'000'000}, "2024-02-29T00:00:00.001Z"},
        {{951'782'400, 0}, "2000-02-29T00:00:00.000Z"},
        {{-1, 999'999'999}, "1969-12-31T23:59:59.999Z"},
        {{-62'167'219'200, 0}, "0000-01-01T00:00:00.000Z"},
        {{-62'162'035'200, 0}, "0000-03-01T00:00:00.000Z"},
        {{253'402'300'799, 999'000'000}, "9999-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.instant), c.text) << c.instant.seconds;
}

TEST(InstantText, YearsBeyondFourDigitsAreRefused) {
    EXPECT_FALSE(format_instant_text(UtcInstant{253'402'300'800, 0}).ok());
    EXPECT_FALSE(format_instant_text(UtcInstant{-62'167'219'201, 0}).ok());
}

TEST(InstantText, SystemClockTimesIncludingBeforeTheEpoch) {
    auto tp = system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(nanoseconds(-1)));
    EXPECT_EQ(format_instant_text(tp), "1969-12-31T23:59:59.999Z");
    auto instant = UtcInstant::from_time_point(tp);
    EXPECT_EQ(instant.seconds, -1);
    EXPECT_EQ(instant.nanos, 999'999'999u);
    auto back = instant.to_time_point();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, tp);
    EXPECT_FALSE((UtcInstant{-62'167'219'200, 0}.to_time_point().ok()));

    std::string now = now_instant_text();
    ASSERT_EQ(now.size(), 24u) << now;
    EXPECT_EQ(now.back(), 'Z');
    EXPECT_TRUE(parse_rfc3339(now).ok()) << now;
}

TEST(InstantText, EveryDayFromYearZeroToTenThousandRoundTrips) {
    constexpr std::int64_t kFirst = -62'167'219'200;
    constexpr std::int64_t kLast = 253'402'300'799;
    std::string previous;
    for (std::int64_t s = kFirst; s <= kLast; s += 86'400 * 7 + 3'601) {
        UtcInstant instant{s, 123'000'000};
        std::string text = text_of(instant);
        ASSERT_EQ(text.size(), 24u) << text;
        ASSERT_LT(previous, text);
        auto parsed = parse_rfc3339(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        ASSERT_EQ(*parsed, instant) << text;
        previous = text;
    }
}

TEST(Rfc3339, AcceptedFormsReadIntoUtc) {
    struct Case {
        std::string_view text;
        std::int64_t seconds;
        std::uint32_t nanos;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0, 0},
        {"1970-01-01t00:00:00z", 0, 0},
        {"1970-01-01T05:30:00+05:30", 0, 0},
        {"1969-12-31T16:00:00-08:00", 0, 0},
        {"1970-01-01T00:00:00-00:00", 0, 0},
        {"1970-01-01T00:00:00.5Z", 0, 500'000'000},
        {"1970-01-01T00:00:00.123456789Z", 0, 123'456'789},
        {"1970-01-01T00:00:00.123456789999Z", 0, 123'456'789},
        {"2024-02-29T12:00:00Z", 1'709'208'000, 0},
        {"0000-01-01T00:30:00+01:00", -62'167'221'000, 0},
        {"9999-12-31T23:59:59-01:00", 253'402'304'399, 0},
        {"2016-12-31T23:59:60Z", 1'483'228'799, 999'999'999},
        {"2016-12-31T23:59:60.25Z", 1'483'228'799, 999'999'999},
        {"2016-06-30T23:59:60Z", 1'467'331'199, 999'999'999},
        {"2016-12-31T18:59:60-05:00", 1'483'228'799, 999'999'999},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message();
        EXPECT_EQ(r->seconds, c.seconds) << c.text;
        EXPECT_EQ(r->nanos, c.nanos) << c.text;
    }
}

TEST(Rfc3339, ImpossibleOrMalformedTextsAreRefused) {
    struct Case {
        std::string_view text;
        std::string_view why;
    };
    const Case cases[] = {
        {"2023-02-30T00:00:00Z", "day out of range"},
        {"2023-02-29T00:00:00Z", "day out of range"},
        {"1900-02-29T00:00:00Z", "day out of range"},
        {"2023-04-31T00:00:00Z", "day out of range"},
        {"2023-01-00T00:00:00Z", "day out of range"},
        {"2023-13-01T00:00:00Z", "month out of range"},
        {"2023-00-01T00:00:00Z", "month out of range"},
        {"2023-01-01T24:00:00Z", "hour out of range"},
        {"2023-01-01T23:60:00Z", "minute out of range"},
        {"2023-01-01T23:59:61Z", "second out of range"},
        {"2023-01-01T12:00:60Z", "second out of range"},
        {"2016-12-30T23:59:60Z", "second out of range"},
        {"2016-12-31T23:59:60+01:00", "second out of range"},
        {"2023-01-01T00:00:00+24:00", "offset out of range"},
        {"2023-01-01T00:00:00+01:60", "offset out of range"},
    };
    for (const auto& c : cases) {
        auto r = parse_rfc3339(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), fmt::format("invalid RFC 3339 date-time \"{}\": {}", c.text, c.why));
    }
    const std::string_view malformed[] = {
        "",
        "2023-01-01",
        "2023-01-01T00:00:00",
        "2023-01-01 00:00:00Z",
        "2023-01-01T00:00:00.Z",
        "2023-01-01T00:00:00Zjunk",
        "2023-01-01T00:00:00+0100",
        "2023-01-01T00:00:00+01",
        "23-01-01T00:00:00Z",
        "2023-1-01T00:00:00Z",
        "+2023-01-01T00:00:00Z",
        "2023-01-01T00:00Z",
    };
    for (auto text : malformed) {
        auto r = parse_rfc3339(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().message().find("expected YYYY-MM-DDTHH:MM:SS"), std::string::npos) << text;
    }
}

} // namespace
} // namespace quillmark::base
