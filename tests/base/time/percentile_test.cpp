#include "base/time/percentile.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

std::vector<std::uint64_t> one_to(std::uint64_t n) {
    std::vector<std::uint64_t> v(n);
    std::iota(v.begin(), v.end(), 1);
    return v;
}

std::vector<std::uint64_t> descending_then(std::uint64_t n, std::uint64_t last) {
    std::vector<std::uint64_t> v = one_to(n);
    std::reverse(v.begin(), v.end());
    v.push_back(last);
    return v;
}

TEST(Percentile95, NearestRank) {
    struct Case {
        std::vector<std::uint64_t> series;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {{}, 0},
        {{5}, 5},
        {{7}, 7},
        {one_to(10), 10},
        {one_to(20), 19},
        {one_to(21), 20},
        {descending_then(20, 21), 20},
        {one_to(100), 95},
        {one_to(101), 96},
        {{3, 1, 2}, 3},
        {{UINT64_MAX, 0}, UINT64_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(percentile_95(c.series), c.expected) << "n = " << c.series.size();
}

TEST(Percentile95, LeavesTheSeriesUnsorted) {
    const std::vector<std::uint64_t> series = {3, 1, 2};
    std::vector<std::uint64_t> copy = series;
    EXPECT_EQ(percentile_95(copy), 3u);
    EXPECT_EQ(copy, series);
}

TEST(Percentile95, SortsBeforeRanking) {
    std::vector<std::uint64_t> descending = one_to(20);
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(percentile_95(descending), 19u);
}

TEST(Percentile, NearestRankAtAnyPercent) {
    struct Case {
        std::vector<std::uint64_t> series;
        unsigned percent;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {{}, 50, 0},
        {{9}, 50, 9},
        {one_to(10), 50, 5},
        {one_to(11), 50, 6},
        {descending_then(9, 10), 50, 5},
        {one_to(100), 1, 1},
        {one_to(100), 99, 99},
        {one_to(10), 0, 1},
        {one_to(10), 100, 10},
        {one_to(10), 250, 10},
        {one_to(20), 95, 19},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentile(c.series, c.percent), c.expected) << "n = " << c.series.size() << ", p = " << c.percent;
}

} // namespace
} // namespace quillmark::base
