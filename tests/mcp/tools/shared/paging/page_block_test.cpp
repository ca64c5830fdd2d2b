// The paging arguments, the page block and the in-memory page cut, and the signal object.
#include "mcp/tools/shared/paging/page_block.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace quillmark::mcp::tools {
namespace {

using base::Json;

// Used as an offset, this makes a plain offset + returned sum wrap around 64 bits.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ParsePageArgs, DefaultsClampsAndRefusals) {
    struct Case {
        const char* arguments;
        std::uint64_t limit;
        std::uint64_t offset;
        const char* error; // nullptr: accepted
    };
    // A limit of 0 is raised to 1 and 1000 is lowered to 200, while the offset is passed on
    // unclamped up to the 64-bit maximum. 1e2 is refused although it equals 100, because it is
    // written as a floating-point number.
    const Case cases[] = {
        {"{}", 50, 0, nullptr},
        {R"({"limit":0})", 1, 0, nullptr},
        {R"({"limit":1000})", 200, 0, nullptr},
        {R"({"limit":200,"offset":7})", 200, 7, nullptr},
        {R"({"limit":18446744073709551615,"offset":18446744073709551615})", 200, kMax, nullptr},
        {R"({"limit":-1})", 0, 0, "limit must be a non-negative integer"},
        {R"({"limit":2.5})", 0, 0, "limit must be a non-negative integer"},
        {R"({"limit":1e2})", 0, 0, "limit must be a non-negative integer"},
        {R"({"limit":"10"})", 0, 0, "limit must be a non-negative integer"},
        {R"({"limit":null})", 0, 0, "limit must be a non-negative integer"},
        {R"({"limit":true})", 0, 0, "limit must be a non-negative integer"},
        {R"({"offset":-1})", 0, 0, "offset must be a non-negative integer"},
        {R"({"offset":[]})", 0, 0, "offset must be a non-negative integer"},
        // limit is read first, so its message wins.
        {R"({"limit":{},"offset":-1})", 0, 0, "limit must be a non-negative integer"},
    };
    for (const auto& c : cases) {
        // 50 is the limit used when none is given, 200 the largest one granted.
        auto parsed = parse_page_args(base::parse_json(c.arguments).value(), 50, 200);
        if (c.error != nullptr) {
            ASSERT_FALSE(parsed.ok()) << c.arguments;
            EXPECT_EQ(parsed.error().message(), c.error) << c.arguments;
            // A refused row has no value to compare; its limit and offset of 0 are mere fillers.
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << c.arguments;
        EXPECT_EQ(parsed.value().limit, c.limit) << c.arguments;
        EXPECT_EQ(parsed.value().offset, c.offset) << c.arguments;
    }
}

TEST(PageJson, CutsThePageAndReportsIt) {
    std::vector<int> rows(120);
    // Row i holds the number i, so the first element of a page tells the offset it was cut at.
    std::iota(rows.begin(), rows.end(), 0);
    struct Case {
        std::uint64_t limit;
        std::uint64_t offset;
        std::size_t returned;
        bool truncated;
    };
    // 0 + 50 is below 120, so that page is truncated; 100 + 20 reaches 120, so that one is not. An
    // offset past the end is no error: it gives an empty page with truncated false, even at kMax.
    for (const Case c : {Case{50, 0, 50, true}, Case{50, 100, 20, false}, Case{50, 200, 0, false},
                         Case{50, 500, 0, false}, Case{50, kMax, 0, false}, Case{120, 0, 120, false}}) {
        auto [page, block] = page_json(rows, c.limit, c.offset);
        ASSERT_EQ(page.size(), c.returned) << c.offset;
        // front() on an empty vector is undefined, so pages past the end skip this check.
        if (!page.empty()) { EXPECT_EQ(page.front(), static_cast<int>(c.offset)); }
        // The block repeats the limit and offset that were asked for, not the rows that were
        // found: at offset 500 it still says 500, with returned 0 and total 120.
        EXPECT_EQ(block, (Json{{"limit", c.limit},
                               {"offset", c.offset},
                               {"returned", c.returned},
                               {"total", 120},
                               {"truncated", c.truncated}}))
            << c.offset;
    }
    EXPECT_EQ(rows.size(), 120u); // the list is left as it was
}

TEST(PageTruncated, SaturatesInsteadOfOverflowing) {
    EXPECT_FALSE(page_truncated(kMax, 5, kMax));
    // Wrapped, kMax - 1 + 5 would be 3, which is below the total and would wrongly report more
    // rows. With kMax - 10 the sum stays in range at kMax - 5, so rows do remain.
    EXPECT_FALSE(page_truncated(kMax - 1, 5, kMax));
    EXPECT_TRUE(page_truncated(kMax - 10, 5, kMax));
    EXPECT_FALSE(page_truncated(0, 0, 0));
    // The total is the first argument. 50 rows from offset 0 leave 25 of the 75, hence truncated.
    EXPECT_EQ(base::dump_compact(page_block_json(75, 0, 50, 50)),
              R"({"limit":50,"offset":0,"returned":50,"total":75,"truncated":true})");
}

TEST(SignalBlock, IsAlwaysUnavailable) {
    EXPECT_EQ(base::dump_compact(signal_block("tarnwick_group", "why")),
              R"({"available":false,"reason":"why","signal":"tarnwick_group"})");
}

} // namespace
} // namespace quillmark::mcp::tools
