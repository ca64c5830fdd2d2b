// The writer's channel and replies without an actor: closing when the last sender goes, the
// answers of a closed channel and of a dropped reply, and submit() on a full queue.
#include <gtest/gtest.h>

#include <algorithm>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "storage/schema/migrations.h"
#include "storage/support/index_fixture.h"
#include "storage/writer/writer_channel.h"
#include "storage/retry/writer_retry.h"
#include "support/temp_dir.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

std::string error_of(const ReplyResult& result) { return result.ok() ? "ok" : result.error().message(); }

cmd::SweepStaleFindings sweep(const std::string& run) { return cmd::SweepStaleFindings{run}; }

TEST(WriterChannel, ReplyDroppedUnansweredIsNoResponse) {
    auto [reply, receiver] = reply_channel();
    { ReplySender gone = std::move(reply); }
    EXPECT_EQ(error_of(receiver.wait()), "writer actor returned no response");
}

// The bounded wait: nothing once the deadline passes or a stop is asked for, the result when
// it comes first, and a dropped reply at once whatever the deadline.
TEST(WriterChannel, ABoundedWaitEndsAtItsDeadlineOrItsStop) {
    using namespace std::chrono_literals;
    const auto soon = [] { return std::chrono::steady_clock::now() + 30ms; };
    auto [late, late_receiver] = reply_channel();
    EXPECT_FALSE(late_receiver.wait_until(soon()));

    std::stop_source stop;
    auto [held, held_receiver] = reply_channel();
    auto stopper = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    EXPECT_FALSE(held_receiver.wait_until(std::chrono::steady_clock::now() + 60s, stop.get_token()));
    stopper.get();

    auto [answered, answered_receiver] = reply_channel();
    answered.send(ReplyValue{true});
    auto result = answered_receiver.wait_until(soon());
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(std::get<bool>(result->value()), true);

    auto [dropped, dropped_receiver] = reply_channel();
    { ReplySender gone = std::move(dropped); }
    auto none = dropped_receiver.wait_until(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(none);
    EXPECT_EQ(error_of(*none), "writer actor returned no response");
}

// A bundle is one envelope in the channel carrying its commands in order, each with its own reply
// slot: answered in any order, read in order, and a slot left unanswered is no response.
TEST(WriterChannel, BundleCarriesItsCommandsInOrderWithAReplyEach) {
    auto state = std::make_shared<detail::ChannelState>(4);
    WriterSender sender(state);
    auto group = new_command_group();
    CommandBundle bundle(group);
    for (const char* run : {"a", "b", "c"}) bundle.add(sweep(run));
    BundleReplies replies = sender.send_bundle(bundle, true);
    EXPECT_TRUE(bundle.empty());
    ASSERT_EQ(replies.size(), 3u);

    auto carrier = state->receive();
    ASSERT_TRUE(carrier.has_value());
    ASSERT_EQ(carrier->bundle.size(), 3u);
    std::vector<std::string> order;
    for (const Envelope& e : carrier->bundle) {
        order.push_back(std::get<cmd::SweepStaleFindings>(e.command).run_id);
        EXPECT_EQ(e.group, group);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(carrier->bundle[0].ends_group);
    EXPECT_TRUE(carrier->bundle[2].ends_group);

    auto reader = std::async(std::launch::async, [&] {
        std::vector<std::string> seen;
        for (std::size_t i = 0; i < replies.size(); ++i) {
            ReplyResult r = replies.wait(i);
            seen.push_back(r.ok() ? std::to_string(std::get<std::uint64_t>(r.value())) : error_of(r));
        }
        return seen;
    });
    carrier->bundle[1].reply.send(ReplyValue{std::uint64_t(11)});
    carrier->bundle[0].reply.send(ReplyValue{std::uint64_t(10)});
    carrier.reset(); // the third is dropped unanswered
    EXPECT_EQ(reader.get(), (std::vector<std::string>{"10", "11", "writer actor returned no response"}));
}

// A receiver ahead of the writer sleeps until its slot is answered and is woken once for the
// bundle, not once for every command: reading a bundle answered one slot at a time costs it a few
// voluntary context switches, where a wake-up per slot would cost one each.
TEST(WriterChannel, AReceiverAheadOfTheWriterIsWokenOncePerBundle) {
    using namespace std::chrono_literals;
    auto state = std::make_shared<detail::ChannelState>(4);
    WriterSender sender(state);
    CommandBundle bundle(new_command_group());
    for (std::size_t i = 0; i < kBundleCommands; ++i) bundle.add(sweep("r"));
    BundleReplies replies = sender.send_bundle(bundle, true);
    auto carrier = state->receive();
    ASSERT_TRUE(carrier.has_value());

    std::promise<void> started;
    auto reader = std::async(std::launch::async, [&] {
        rusage before{};
        ::getrusage(RUSAGE_THREAD, &before);
        started.set_value();
        std::size_t ok = 0;
        for (std::size_t i = 0; i < replies.size(); ++i) ok += replies.wait(i).ok() ? 1 : 0;
        rusage after{};
        ::getrusage(RUSAGE_THREAD, &after);
        return std::pair{ok, after.ru_nvcsw - before.ru_nvcsw};
    });
    started.get_future().wait();
    for (Envelope& e : carrier->bundle) {
        std::this_thread::sleep_for(1ms);
        e.reply.send(ReplyValue{std::uint64_t(0)});
    }
    auto [ok, switches] = reader.get();
    EXPECT_EQ(ok, kBundleCommands);
    EXPECT_LE(switches, 8) << "voluntary context switches of the receiver";
}

TEST(WriterChannel, ClosedChannelAnswersEveryCommandOfABundleWriterGone) {
    auto state = std::make_shared<detail::ChannelState>(4);
    WriterSender sender(state);
    state->close();
    CommandBundle bundle(new_command_group());
    bundle.add(sweep("a"));
    bundle.add(sweep("b"));
    BundleReplies replies = sender.send_bundle(bundle);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(error_of(replies.wait(i)), "channel closed — writer actor has exited") << i;
    // An empty bundle sends nothing and has no replies.
    EXPECT_EQ(sender.send_bundle(bundle).size(), 0u);
}

// Commands added to BundledSends go in bundles of kBundleCommands, a full one only when the next
// command comes, so finish() marks the very last command as the group's end; a bundle may be
// handed over before it is full (finish(false) between commands); replies are read by the
// running index across bundles.
TEST(WriterChannel, BundledSendsCutsBundlesAndReadsRepliesByIndex) {
    struct Case {
        std::size_t count;
        std::vector<std::size_t> early; // handed over before these commands
        std::vector<std::size_t> sizes;
    };
    const Case cases[] = {
        {1, {}, {1}},
        {kBundleCommands, {}, {64}},
        {kBundleCommands + 1, {}, {64, 1}},
        {3 * kBundleCommands, {}, {64, 64, 64}},
        {200, {3, 70, 71}, {3, 64, 3, 1, 64, 64, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        auto state = std::make_shared<detail::ChannelState>(16);
        WriterSender sender(state);
        BundledSends sends(sender, new_command_group());
        for (std::size_t i = 0; i < c.count; ++i) {
            if (std::find(c.early.begin(), c.early.end(), i) != c.early.end()) {
                sends.finish(false);
                EXPECT_EQ(sends.unsent(), 0u);
            }
            sends.add(sweep(std::to_string(i)));
        }
        sends.finish(true);
        EXPECT_EQ(sends.size(), c.count);
        std::vector<std::size_t> sizes;
        std::size_t answered = 0;
        while (answered < c.count) {
            auto carrier = state->receive();
            ASSERT_TRUE(carrier && carrier->carrier);
            sizes.push_back(carrier->bundle.size());
            for (std::size_t i = 0; i < carrier->bundle.size(); ++i) {
                Envelope& e = carrier->bundle[i];
                EXPECT_EQ(std::get<cmd::SweepStaleFindings>(e.command).run_id, std::to_string(answered));
                EXPECT_EQ(e.ends_group, answered + 1 == c.count);
                e.reply.send(ReplyValue{std::uint64_t(answered++)});
            }
        }
        EXPECT_EQ(sizes, c.sizes);
        // Read from the last: the index finds its bundle whatever the bundles' sizes.
        for (std::size_t i = c.count; i-- > 0;) {
            ReplyResult r = sends.wait(i);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(std::get<std::uint64_t>(r.value()), i);
        }
    }
}

TEST(WriterChannel, LastSenderClosesTheChannel) {
    auto state = std::make_shared<detail::ChannelState>(4);
    std::optional<WriterSender> first(std::in_place, state);
    std::optional<WriterSender> second(*first);
    first.reset();
    second->submit(sweep("a"), [](Result<std::uint64_t>) {});
    ASSERT_TRUE(state->receive().has_value());
    second.reset();
    EXPECT_FALSE(state->receive().has_value());
}

TEST(WriterChannel, ClosedChannelAnswersWriterGone) {
    auto state = std::make_shared<detail::ChannelState>(4);
    WriterSender sender(state);
    state->close();
    EXPECT_EQ(sender.request(sweep("a")).error().message(), "channel closed — writer actor has exited");
    std::string seen;
    sender.submit(sweep("b"), [&](Result<std::uint64_t> r) { seen = r.error().message(); });
    EXPECT_EQ(seen, "channel closed — writer actor has exited");
}

TEST(WriterChannel, SubmitNeverBlocksAndKeepsOrderBehindAFullQueue) {
    auto state = std::make_shared<detail::ChannelState>(1);
    WriterSender sender(state);
    std::vector<std::promise<std::uint64_t>> answers(5);
    for (int i = 0; i < 5; ++i)
        sender.submit(sweep("r" + std::to_string(i)),
                      [&, i](Result<std::uint64_t> r) { answers[i].set_value(r.ok() ? *r : 999); });
    // Every submit returned at once although the queue holds one command; the feeder has the rest.
    std::vector<std::string> order;
    for (int i = 0; i < 5; ++i) {
        auto envelope = state->receive();
        ASSERT_TRUE(envelope.has_value());
        order.push_back(std::get<cmd::SweepStaleFindings>(envelope->command).run_id);
        envelope->reply.send(ReplyValue{std::uint64_t(i)});
    }
    EXPECT_EQ(order, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(answers[i].get_future().get(), std::uint64_t(i));
    // The last sender going closes the channel once the feeder has nothing left.
    sender = WriterSender(nullptr);
    EXPECT_FALSE(state->receive().has_value());
    state->join_feeder();
}

TEST(WriterChannel, FeederAnswersWriterGoneWhenTheChannelCloses) {
    std::vector<std::string> seen(3); // outlives the channel, whose queued reply answers at its end
    auto state = std::make_shared<detail::ChannelState>(1);
    WriterSender sender(state);
    for (int i = 0; i < 3; ++i)
        sender.submit(sweep("r"), [&, i](Result<std::uint64_t> r) { seen[i] = r.ok() ? "ok" : r.error().message(); });
    state->close();
    state->join_feeder();
    // The first command reached the queue; the two behind it never did.
    EXPECT_EQ(seen[1], "channel closed — writer actor has exited");
    EXPECT_EQ(seen[2], "channel closed — writer actor has exited");
}

// A reply the feeder gives may drop the last owner of the channel (a callback that owned the
// writer's handle, say): the channel then ends on the feeder's own thread, which must not touch
// it afterwards. The channel is freed as it ends (no make_shared block outliving it), so a late
// touch is a use after free the address sanitizer reports.
TEST(WriterChannel, AReplyOnTheFeederMayReleaseTheLastOwnerOfTheChannel) {
    using namespace std::chrono_literals;
    std::atomic<bool> ended{false};
    std::shared_ptr<detail::ChannelState> state(new detail::ChannelState(1), [&](detail::ChannelState* channel) {
        delete channel;
        ended = true;
    });
    auto sender = std::make_unique<WriterSender>(state);
    sender->submit(sweep("queued"), [](Result<std::uint64_t>) {}); // fills the queue
    std::promise<std::string> answered;
    // The second waits in the feeder; its callback holds the only other owner of the channel.
    sender->submit(sweep("fed"), [owner = state, &answered](Result<std::uint64_t> r) mutable {
        owner.reset();
        answered.set_value(r.ok() ? "ok" : r.error().message());
    });
    detail::ChannelState* channel = state.get();
    state.reset();
    sender.reset();
    channel->close(); // the feeder's hand-over fails, and it answers on its own thread
    EXPECT_EQ(answered.get_future().get(), "channel closed — writer actor has exited");
    EXPECT_TRUE(ended.load());
    // The feeder is detached by then: give it the time to finish, or to touch the freed channel.
    std::this_thread::sleep_for(100ms);
}

TEST(WriterRetry, BusyBeginIsTriedFiveTimesWithDoublingPauses) {
    quillmark::testing::TempDir dir;
    make_index(dir / "q.db", schema::kSchemaVersion);
    Connection holder = open_writer(dir / "q.db");
    QM_ASSERT_OK(holder.execute_batch("BEGIN IMMEDIATE;"));
    Connection conn = open_writer(dir / "q.db");
    QM_ASSERT_OK(conn.execute_batch("PRAGMA busy_timeout = 0;"));

    std::vector<std::chrono::milliseconds> pauses;
    auto begun = retry::begin_immediate(conn, retry::RetryPolicy{},
                                        [&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    ASSERT_FALSE(begun.ok());
    EXPECT_EQ(sqlite_failure_of(begun.error())->code, 5); // SQLITE_BUSY
    using std::chrono::milliseconds;
    const std::vector<milliseconds> expected = {milliseconds(20), milliseconds(40), milliseconds(80), milliseconds(160)};
    EXPECT_EQ(pauses, expected);

    QM_ASSERT_OK(holder.execute_batch("COMMIT;"));
    pauses.clear();
    QM_ASSERT_OK(retry::begin_immediate(conn, retry::RetryPolicy{}, [&](auto p) { pauses.push_back(p); }));
    EXPECT_TRUE(pauses.empty());
    // Any other failure comes back at once: here, a transaction is already open.
    const retry::RetryPolicy no_pause{std::chrono::milliseconds(0), std::chrono::milliseconds(0), 0};
    auto nested = retry::begin_immediate(conn, no_pause, [&](auto p) { pauses.push_back(p); });
    EXPECT_FALSE(nested.ok());
    EXPECT_TRUE(pauses.empty());
}

} // namespace
} // namespace quillmark::storage::testing
