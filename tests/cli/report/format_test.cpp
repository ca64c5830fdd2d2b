#include "cli/report/format.h"

#include <gtest/gtest.h>

namespace quillmark::cli {
namespace {

using namespace std::chrono;

system_clock::time_point at(year_month_day date, nanoseconds time_of_day) {
    return system_clock::time_point(duration_cast<system_clock::duration>(sys_days(date).time_since_epoch() + time_of_day));
}

TEST(FormatRfc3339Utc, InstantText) {
    struct Case {
        system_clock::time_point instant;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {at(2026y / 12 / 31, 23h + 59min + 59s + 999999999ns), "2026-12-31T23:59:59.999Z"},
        {at(2026y / 3 / 4, 5h + 6min + 7s), "2026-03-04T05:06:07.000Z"},
        {at(2024y / 2 / 29, 12s + 999600000ns), "2024-02-29T00:00:12.999Z"},
        {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
        {at(1969y / 12 / 31, 23h + 59min + 59s + 1500000ns), "1969-12-31T23:59:59.001Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339_utc(c.instant), c.expected);
        auto text = format_rfc3339_utc(base::UtcInstant::from_time_point(c.instant));
        ASSERT_TRUE(text.ok()) << c.expected;
        EXPECT_EQ(*text, c.expected);
    }
}

TEST(FormatRfc3339Utc, YearsOutsideTheFourDigitFormFail) {
    // 10000-01-01T00:00:00Z and one second before 0000-01-01T00:00:00Z.
    EXPECT_FALSE(format_rfc3339_utc(base::UtcInstant{253402300800, 0}).ok());
    EXPECT_FALSE(format_rfc3339_utc(base::UtcInstant{-62167219201, 0}).ok());
    auto last = format_rfc3339_utc(base::UtcInstant{253402300799, 999999999});
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(*last, "9999-12-31T23:59:59.999Z");
    auto first = format_rfc3339_utc(base::UtcInstant{-62167219200, 0});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(*first, "0000-01-01T00:00:00.000Z");
}

TEST(ContextMessages, FillPlaceholders) {
    EXPECT_EQ(ctx::write_file("/p/quillmark.yaml"), "write /p/quillmark.yaml");
    EXPECT_EQ(ctx::resolve_match("path", "src/**"), "resolve --match path:src/**");
    EXPECT_EQ(ctx::publish_temporary("/s/.id.tmp", "/s/id"), "publish temporary /s/.id.tmp to /s/id");
    EXPECT_EQ(ctx::rename("/p/.CLAUDE.md.tmp", "/p/CLAUDE.md"), "rename /p/.CLAUDE.md.tmp -> /p/CLAUDE.md");
    EXPECT_EQ(ctx::back_up_existing("/s/pack", "/s/pack.bak"), "back up existing /s/pack -> /s/pack.bak");
    EXPECT_EQ(ctx::open_database("/p/.quillmark/quillmark.db"), "open Quillmark database /p/.quillmark/quillmark.db");
    EXPECT_EQ(ctx::insert_project_anchor("proj:anchor"), "InsertEntity for project finding anchor proj:anchor");
    EXPECT_EQ(ctx::write_promoted_guidance_sheet("g-1"), "write promoted guidance sheet g-1");
}

TEST(ContextMessages, PathsAreShownLossilyWithoutQuotes) {
    EXPECT_EQ(ctx::read_file(std::filesystem::path("/p/bad\xff name.json")), "read /p/bad\xEF\xBF\xBD name.json");
    EXPECT_EQ(ctx::parse_file("/p/with \"quote\".json"), "parse /p/with \"quote\".json");
}

TEST(ContextMessages, StayAboveTheCause) {
    base::Result<void> failed = base::fail("No space left on device (os error 28)");
    auto wrapped = std::move(failed).with_context([] { return ctx::write_file("/p/quillmark.yaml"); });
    ASSERT_FALSE(wrapped.ok());
    EXPECT_EQ(wrapped.error().chain(),
              (std::vector<std::string>{"write /p/quillmark.yaml", "No space left on device (os error 28)"}));
}

} // namespace
} // namespace quillmark::cli
