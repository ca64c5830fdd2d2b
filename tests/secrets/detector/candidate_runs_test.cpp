// The base64 run search against a byte-by-byte one, around block edges and run lengths.
#include <gtest/gtest.h>

#include <random>

#include "secrets/detector/candidate_runs.h"

namespace quillmark::secrets {
namespace {

std::vector<std::pair<std::size_t, std::size_t>> naive_runs(std::string_view text, std::size_t min_len) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!detail::is_base64_byte(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && detail::is_base64_byte(text[end])) ++end;
        if (end - i >= min_len) out.emplace_back(i, end);
        i = end;
    }
    return out;
}

TEST(CandidateRuns, Base64RunsMatchAByteByByteSearch) {
    std::mt19937 rng(99);
    const std::string inside = "aZ09+/";
    const std::string outside = " =_-.\n\xff\xc3";
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        std::size_t target = rng() % 400;
        while (text.size() < target) {
            std::size_t run = rng() % 5 == 0 ? rng() % 150 : rng() % 25;
            for (std::size_t i = 0; i < run; ++i) text += inside[rng() % inside.size()];
            std::size_t gap = 1 + rng() % 3;
            for (std::size_t i = 0; i < gap; ++i) text += outside[rng() % outside.size()];
        }
        if (!text.empty() && rng() % 2 == 0) text.pop_back();
        for (std::size_t min_len : {1u, 20u, 40u, 64u, 65u}) {
            auto got = base64_runs(text, min_len);
            std::vector<std::pair<std::size_t, std::size_t>> flat;
            for (const auto& r : got) flat.emplace_back(r.start, r.end);
            ASSERT_EQ(flat, naive_runs(text, min_len)) << "min_len " << min_len << " text " << ::testing::PrintToString(text);
        }
    }
}

} // namespace
} // namespace quillmark::secrets
