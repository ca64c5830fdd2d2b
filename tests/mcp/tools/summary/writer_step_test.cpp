// The writer command step against a scripted actor: a closed channel, a reply dropped
// unanswered, no reply within the deadline, a stop request, and a reply that comes.
#include "mcp/tools/summary/writer_step.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::summary {
namespace {

using namespace std::chrono_literals;
using storage::writer::WriterSender;
namespace cmd = storage::writer::cmd;
namespace wd = storage::writer::detail;

cmd::TouchSummaryCache touch() { return cmd::TouchSummaryCache{{"e", "h", "leaf-v1", "m", "guidance-empty"}, "unix:1"}; }

std::string error_text(const std::optional<storage::Result<bool>>& reply) {
    if (!reply) return "stopped";
    return reply->ok() ? "ok" : reply->error().message();
}

TEST(WriterStep, AClosedChannelIsWriterGoneAtOnce) {
    auto state = std::make_shared<wd::ChannelState>(4);
    WriterSender sender(state);
    state->close();
    EXPECT_EQ(error_text(send_writer_command(sender, touch(), {})), "channel closed — writer actor has exited");
}

TEST(WriterStep, ADroppedReplyIsNoResponseBeforeTheDeadline) {
    auto state = std::make_shared<wd::ChannelState>(4);
    WriterSender sender(state);
    std::thread actor([&] { (void)state->receive(); }); // takes the command and drops it
    EXPECT_EQ(error_text(send_writer_command(sender, touch(), {}, 60s)), "writer actor returned no response");
    actor.join();
}

TEST(WriterStep, NoReplyWithinTheDeadlineIsNoResponseAndTheCommandStaysWithTheWriter) {
    auto state = std::make_shared<wd::ChannelState>(4);
    WriterSender sender(state);
    EXPECT_EQ(error_text(send_writer_command(sender, touch(), {}, 50ms)), "writer actor returned no response");
    auto held = state->receive(); // still there to be performed
    ASSERT_TRUE(held);
    held->reply.send(storage::writer::ReplyValue{true}); // nobody reads it now
}

TEST(WriterStep, AStopEndsTheWaitAndAReplyIsReturned) {
    auto state = std::make_shared<wd::ChannelState>(4);
    WriterSender sender(state);
    std::stop_source stop;
    // The stop comes from the writer's side once it holds the command, so the caller is
    // certainly waiting for a reply that is still owed.
    std::optional<storage::writer::Envelope> stopped_command;
    std::thread stopper([&] {
        stopped_command = state->receive();
        stop.request_stop();
    });
    EXPECT_EQ(error_text(send_writer_command(sender, touch(), stop.get_token(), 60s)), "stopped");
    stopper.join();
    ASSERT_TRUE(stopped_command);

    std::thread actor([&] {
        auto next = state->receive();
        next->reply.send(storage::writer::ReplyValue{true});
    });
    auto reply = send_writer_command(sender, touch(), {});
    ASSERT_TRUE(reply && reply->ok());
    EXPECT_TRUE(reply->value());
    actor.join();
}

} // namespace
} // namespace quillmark::mcp::tools::summary
