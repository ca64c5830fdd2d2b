// The session token budget: the ceiling arithmetic, the latch, reservations given back once,
// and many threads reserving, settling and dropping at random.
#include "mcp/session/token_budget.h"

#include <limits>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

constexpr std::uint64_t kCeiling = 1'000'000;

TEST(TokenBudget, AReservationFitsUpToTheCeilingAndARefusalLatches) {
    auto budget = TokenBudget::create();
    auto first = budget->reserve(999'000, kCeiling);
    ASSERT_TRUE(first);
    // Settling turns the held 999,000 into used tokens, which leaves exactly 1,000 below the
    // ceiling.
    ASSERT_TRUE(budget->settle(std::move(*first), 999'000, kCeiling));
    auto exact = budget->reserve(1000, kCeiling);
    ASSERT_TRUE(exact);
    exact.reset(); // dropped: given back, nothing charged
    EXPECT_EQ(budget->reserved(), 0u);
    EXPECT_EQ(budget->used(), 999'000u);
    // 999,000 used plus 1,001 is 1,000,001, one over the ceiling.
    EXPECT_FALSE(budget->reserve(1001, kCeiling));
    EXPECT_TRUE(budget->is_exhausted());
    // One token would still fit by the sums, so this refusal comes from the latch alone.
    EXPECT_FALSE(budget->reserve(1, kCeiling));
}

TEST(TokenBudget, ASettlementOverTheCeilingLatchesAndChargesNothing) {
    auto budget = TokenBudget::create();
    auto held = budget->reserve(10, 100);
    auto early = budget->reserve(10, 100);
    ASSERT_TRUE(held && early);
    // The actual count of 101 is what meets the ceiling of 100, not the 10 that were reserved.
    EXPECT_FALSE(budget->settle(std::move(*held), 101, 100));
    EXPECT_TRUE(budget->is_exhausted());
    EXPECT_EQ(budget->used(), 0u);
    // The failed settlement still gave its own 10 back; what remains is held by the other
    // reservation.
    EXPECT_EQ(budget->reserved(), 10u);
    // Taken before the latch, it still charges when it fits.
    EXPECT_TRUE(budget->settle(std::move(*early), 40, 100));
    EXPECT_EQ(budget->used(), 40u);
    EXPECT_EQ(budget->reserved(), 0u);
}

TEST(TokenBudget, ArithmeticSaturatesInsteadOfWrapping) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    auto budget = TokenBudget::create();
    auto big = budget->reserve(kMax - 1, kMax);
    ASSERT_TRUE(big);
    // Unchecked, kMax - 1 plus 5 would wrap to 3 and seem to fit.
    EXPECT_FALSE(budget->reserve(5, kMax - 1)); // would wrap to a small total
    EXPECT_TRUE(budget->is_exhausted());
    // The reservation predates the latch, and kMax against a ceiling of kMax fits exactly.
    EXPECT_TRUE(budget->settle(std::move(*big), kMax, kMax));
    EXPECT_EQ(budget->used(), kMax);
}

TEST(TokenBudget, AMovedReservationIsGivenBackOnce) {
    auto budget = TokenBudget::create();
    auto first = budget->reserve(30, 100);
    ASSERT_TRUE(first);
    TokenReservation moved = std::move(*first);
    // Destroys the moved-from reservation, which must not give back the 30 that now belong to the
    // other object.
    first.reset();
    EXPECT_EQ(budget->reserved(), 30u);
    auto second = budget->reserve(20, 100);
    moved = std::move(*second); // the old 30 goes back, the 20 stays held
    EXPECT_EQ(budget->reserved(), 20u);
}

TEST(TokenBudget, ConcurrentReserveSettleAndDropKeepTheBooks) {
    constexpr std::uint64_t kTight = 50'000;
    auto budget = TokenBudget::create();
    // Each thread adds to its own element only, so the sums need no lock and are read after the
    // joins.
    std::vector<std::uint64_t> charged(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < charged.size(); ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread repeats the draws from run to run; only the interleaving
            // varies.
            std::mt19937_64 random(t);
            for (int i = 0; i < 20'000; ++i) {
                auto reservation = budget->reserve(random() % 100, kTight);
                if (!reservation) continue;
                // Leaving the iteration destroys the reservation, which gives its tokens back.
                if (random() % 3 == 0) continue; // dropped
                // Up to 119 against at most 99 reserved, so a settlement can itself pass the
                // ceiling and be refused.
                const std::uint64_t actual = random() % 120;
                if (budget->settle(std::move(*reservation), actual, kTight)) charged[t] += actual;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::uint64_t sum = 0;
    for (const auto c : charged) sum += c;
    // Every reservation was settled or dropped by now, so anything left here was leaked by one of
    // those paths.
    EXPECT_EQ(budget->reserved(), 0u);
    EXPECT_EQ(budget->used(), sum);
    EXPECT_LE(budget->used(), kTight);
}

} // namespace
} // namespace quillmark::mcp
