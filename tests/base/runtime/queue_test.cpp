/*
 * Checks a bounded queue between threads: order, capacity, closing, timeouts and wake-ups.
 * Producers block while it is full and consumers while it is empty. Closing refuses new items but
 * lets those already inside drain, and a consumer then gets an empty result as its sign to stop.
 * The threaded tests rely on that to end their loops.
 */
#include "base/runtime/queue.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quillmark::base {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, FifoWithinCapacity) {
    BoundedQueue<int> q(2);
    EXPECT_EQ(q.try_push(1), TryPush::Pushed);
    EXPECT_TRUE(q.push(2));
    EXPECT_EQ(q.try_push(3), TryPush::Full);
    EXPECT_EQ(q.size(), 2u);
    EXPECT_EQ(q.pop(), 1);
    EXPECT_EQ(q.try_pop(), 2);
    EXPECT_EQ(q.try_pop(), std::nullopt);
    // A capacity of 0 is raised to 1, since a queue that can hold nothing would block its first
    // push for good.
    EXPECT_EQ(BoundedQueue<int>(0).capacity(), 1u);
}

TEST(BoundedQueue, CloseRefusesPushesAndDrainsWhatIsLeft) {
    BoundedQueue<std::unique_ptr<int>> q(4);
    ASSERT_TRUE(q.push(std::make_unique<int>(7)));
    q.close();
    auto refused = std::make_unique<int>(8);
    EXPECT_FALSE(q.push(std::move(refused)));
    ASSERT_NE(refused, nullptr); // a refused item stays with the caller
    EXPECT_EQ(q.try_push(std::move(refused)), TryPush::Closed);
    ASSERT_NE(refused, nullptr);
    auto first = q.pop();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(**first, 7);
    EXPECT_EQ(q.pop(), std::nullopt);
    // An empty result means either a timeout or a closed and drained queue, so closed() is what
    // tells them apart.
    EXPECT_EQ(q.pop_for(1s), std::nullopt);
    EXPECT_TRUE(q.closed());
}

TEST(BoundedQueue, PopForTimesOutOnAnOpenEmptyQueue) {
    BoundedQueue<int> q(1);
    EXPECT_EQ(q.pop_for(1ms), std::nullopt);
    EXPECT_FALSE(q.closed());
    ASSERT_TRUE(q.push(5));
    // An item is already waiting, so the hour is not spent.
    EXPECT_EQ(q.pop_for(1h), 5);
}

TEST(BoundedQueue, CloseWakesBlockedProducersAndConsumers) {
    BoundedQueue<int> full(1);
    ASSERT_TRUE(full.push(1));
    // pushed and popped start at values opposite to the expected ones, so a thread that stored
    // nothing is noticed.
    bool pushed = true;
    std::thread producer([&] { pushed = full.push(2); });

    BoundedQueue<int> empty(1);
    std::optional<int> popped = 0;
    std::thread consumer([&] { popped = empty.pop(); });

    // The threads may not be blocked yet when this runs. The outcome is the same, because a push
    // or pop that starts after the close also gives up.
    full.close();
    empty.close();
    producer.join();
    consumer.join();
    EXPECT_FALSE(pushed);
    EXPECT_EQ(popped, std::nullopt);
    EXPECT_EQ(full.pop(), 1);
}

// Producers waiting on a full queue are woken in bulk once it has drained to half; whatever the
// capacity, every one of them gets through to a consumer that pops one item at a time.
TEST(BoundedQueue, ProducersBlockedOnAFullQueueAllGetThrough) {
    for (std::size_t capacity : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(capacity);
        BoundedQueue<int> q(capacity);
        // Filling the queue first makes the producers block from the start. The -1 markers are
        // skipped below.
        for (std::size_t i = 0; i < capacity; ++i) ASSERT_TRUE(q.push(-1));
        constexpr int kProducers = 4;
        constexpr int kPerProducer = 50;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                // The value carries both producer and position: 123 is 2 * 50 + 23, so item 23 of
                // producer 2.
                for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(q.push(p * kPerProducer + i));
            });
        std::vector<int> last(kProducers, -1);
        for (int n = 0; n < static_cast<int>(capacity) + kProducers * kPerProducer; ++n) {
            auto item = q.pop_for(60s); // a lost wake-up fails here instead of hanging
            if (!item) {
                ADD_FAILURE() << "no item after " << n;
                q.close(); // lets the producers end, so that they can be joined
                break;
            }
            if (*item < 0) continue;
            EXPECT_GT(*item % kPerProducer, last[*item / kPerProducer]);
            last[*item / kPerProducer] = *item % kPerProducer;
        }
        for (auto& t : producers) t.join();
        EXPECT_EQ(q.try_pop(), std::nullopt);
        EXPECT_EQ(last, std::vector<int>(kProducers, kPerProducer - 1));
    }
}

TEST(BoundedQueue, ManyProducersAndConsumersLoseAndDuplicateNothing) {
    constexpr int kProducers = 6;
    constexpr int kPerProducer = 5000;
    constexpr int kConsumers = 3;
    // Eight places for 30,000 items keep both sides running into a full or an empty queue.
    BoundedQueue<std::pair<int, int>> q(8);

    // Each consumer appends to its own list, so no lock is needed, and the lists are read after
    // the joins.
    std::vector<std::vector<std::pair<int, int>>> received(kConsumers);
    std::vector<std::thread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
        consumers.emplace_back([&, c] {
            while (auto item = q.pop()) received[c].push_back(*item);
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(q.push({p, i}));
        });
    }
    for (auto& t : producers) t.join();
    // The close has to wait for the producers, whose later pushes would be refused, and come
    // before the consumers are joined, as their loops end on it.
    q.close();
    for (auto& t : consumers) t.join();

    std::vector<std::vector<bool>> seen(kProducers, std::vector<bool>(kPerProducer, false));
    std::size_t total = 0;
    for (const auto& list : received) {
        // Order is tracked afresh for each consumer, because lists filled by different threads
        // have no common order.
        std::vector<int> last(kProducers, -1);
        for (auto [p, i] : list) {
            EXPECT_FALSE(seen[p][i]) << p << "/" << i;
            seen[p][i] = true;
            // Each consumer sees any one producer's items in the order they were pushed.
            EXPECT_GT(i, last[p]);
            last[p] = i;
            ++total;
        }
    }
    // seen rules out duplicates, so a total of 6 * 5000 = 30,000 also means that nothing was lost.
    EXPECT_EQ(total, static_cast<std::size_t>(kProducers * kPerProducer));
}

} // namespace
} // namespace quillmark::base
