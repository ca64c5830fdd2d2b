// The in-flight map of inferred dispatches: one leader per key compared field by field, removal
// only through the entry's own channel, and a guard that wakes followers on every way out.
#include "mcp/tools/summary/inferred_inflight.h"

#include <thread>

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::summary {
namespace {

using namespace std::chrono_literals;
using storage::cache::InferredEdgeCacheKey;

TEST(InferredInflightMap, OneLeaderPerKeyComparedFieldByField) {
    auto map = std::make_shared<InferredInflightMap>();
    const auto first = map->join({"a|b", "c", "m", "v"});
    const auto same = map->join({"a|b", "c", "m", "v"});
    // Joined as text both keys read "a|b|c|m|v"; as four fields they differ.
    const auto other = map->join({"a", "b|c", "m", "v"});
    EXPECT_TRUE(first.leader);
    EXPECT_FALSE(same.leader);
    EXPECT_EQ(same.channel, first.channel);
    EXPECT_TRUE(other.leader);
    EXPECT_EQ(map->size(), 2u);

    // A stale channel never removes the entry of a newer leader.
    EXPECT_FALSE(map->remove_if_current({"a|b", "c", "m", "v"}, other.channel));
    EXPECT_TRUE(map->remove_if_current({"a|b", "c", "m", "v"}, first.channel));
    EXPECT_FALSE(map->remove_if_current({"a|b", "c", "m", "v"}, first.channel));
    EXPECT_TRUE(map->join({"a|b", "c", "m", "v"}).leader);
}

TEST(InferredInflightMap, AnUnreleasedGuardWakesFollowersWithoutAValue) {
    auto map = std::make_shared<InferredInflightMap>();
    const InferredEdgeCacheKey key{"c", "h", "m", "v"};
    auto leader = map->join(key);
    auto follower = map->join(key);
    std::thread waiter;
    InferredChannel::Received received{InferredChannel::End::TimedOut, std::nullopt};
    waiter = std::thread([&] { received = follower.channel->wait(std::chrono::steady_clock::now() + 30s, {}); });
    { InferredInflightGuard guard(map, key, leader.channel, {}); }
    waiter.join();
    EXPECT_EQ(received.end, InferredChannel::End::Closed);
    EXPECT_EQ(map->size(), 0u);
}

TEST(InferredInflightMap, AReleasedGuardLeavesThePublishingToItsLeader) {
    auto map = std::make_shared<InferredInflightMap>();
    const InferredEdgeCacheKey key{"c", "h", "m", "v"};
    auto leader = map->join(key);
    auto follower = map->join(key);
    {
        InferredInflightGuard guard(map, key, leader.channel, {});
        EXPECT_TRUE(guard.release());
        EXPECT_EQ(map->size(), 0u);
        InferredDispatchStats stats;
        stats.misses = 1;
        leader.channel->publish(stats);
    }
    const auto received = follower.channel->wait(std::chrono::steady_clock::now() + 1s, {});
    ASSERT_EQ(received.end, InferredChannel::End::Value);
    EXPECT_EQ(std::get<InferredDispatchStats>(*received.value).misses, 1u);
}

TEST(InferredInflightMap, ALeadersStopWakesFollowersWhileTheLeaderStillWorks) {
    auto map = std::make_shared<InferredInflightMap>();
    const InferredEdgeCacheKey key{"c", "h", "m", "v"};
    auto leader = map->join(key);
    auto follower = map->join(key);
    std::stop_source stop;
    InferredInflightGuard guard(map, key, leader.channel, stop.get_token());
    stop.request_stop();
    EXPECT_EQ(map->size(), 0u);
    EXPECT_EQ(follower.channel->wait(std::chrono::steady_clock::now() + 1s, {}).end, InferredChannel::End::Closed);
    EXPECT_TRUE(map->join(key).leader); // the next identical dispatch leads a call of its own
    EXPECT_FALSE(guard.release());      // the newer entry is not the stopped leader's to remove
    EXPECT_EQ(map->size(), 1u);
}

TEST(InferredInflightMap, AWaitEndsAtItsDeadlineOrItsStop) {
    InferredChannel channel;
    EXPECT_EQ(channel.wait(std::chrono::steady_clock::now() + 20ms, {}).end, InferredChannel::End::TimedOut);
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_EQ(channel.wait(std::chrono::steady_clock::now() + 30s, stop.get_token()).end, InferredChannel::End::Stopped);
    stopper.join();
}

} // namespace
} // namespace quillmark::mcp::tools::summary
