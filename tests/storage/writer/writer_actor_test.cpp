// The writer actor: batches of 50 run-scoped commands, out-of-band commands committing the open
// batch, refusals without a run, and the failing of a run whose senders all went away.
#include <gtest/gtest.h>

#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

TEST(WriterActor, FiftiethBatchedCommandCommitsTheBatch) {
    WriterFixture w;
    w.ok(begin_cmd("r1"));
    // BeginRun does not count toward the batch: with it, 50 commands have been answered here, yet
    // the batch of 50 is still one short.
    for (int i = 0; i < 49; ++i) w.ok(entity_cmd("demo:function:f" + std::to_string(i)));
    EXPECT_EQ(w.commits(), 0u);
    // The inserts were answered "ok" but sit in the open transaction, so this query finds none of
    // them. The run's own row is already visible, although commits() is still 0.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
    EXPECT_EQ(w.text("SELECT status FROM runs WHERE id = 'r1'"), "running");

    w.ok(entity_cmd("demo:function:f49"));
    EXPECT_EQ(w.commits(), 1u);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 50);
    // The comparison yields 1 only when both halves hold for the single run row; a null heartbeat
    // could not give 1.
    EXPECT_EQ(w.count("SELECT owner_pid IS NOT NULL AND heartbeat_at >= started_at FROM runs"), 1);
}

TEST(WriterActor, RunScopedCommandsNeedARun) {
    WriterFixture w;
    auto refused = w.sender().request(entity_cmd("demo:function:a"));
    EXPECT_EQ(outcome_text(refused), "writer protocol violation: InsertEntity received without a preceding BeginRun");
    auto finding = w.sender().request(cmd::InsertFinding{});
    EXPECT_EQ(outcome_text(finding), "writer protocol violation: InsertFinding received without a preceding BeginRun");
    // Stopping the writer first means the count is taken from its final state, with no batch left
    // open that could hide a row.
    w.stop_writer();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
}

TEST(WriterActor, OutOfBandCommandCommitsTheOpenBatchFirst) {
    WriterFixture w;
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("demo:function:a"));
    cache::SummaryCacheEntry entry;
    entry.entity_id = "demo:function:a";
    entry.summary_json = "{}";
    w.ok(cmd::UpsertSummaryCache{entry});
    // The counter stands at 1 for the run's batch.
    EXPECT_EQ(w.commits(), 1u);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM summary_cache"), 1);
    // The run goes on in a fresh batch.
    w.ok(entity_cmd("demo:function:b"));
    // Still 1: entity b waits in the new batch until the run is committed, which brings the count
    // to 2.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 1);
    w.ok(commit_cmd("r1"));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 2);
}

TEST(WriterActor, OutOfBandCommandWithoutARunStaysIdle) {
    WriterFixture w;
    w.ok(cmd::SweepStaleFindings{"r0"});
    EXPECT_EQ(w.commits(), 0u);
    // Flushing is tied to a run, so it is refused here although the sweep just before it was
    // accepted.
    auto refused = w.sender().request(cmd::FlushRunBatch{});
    EXPECT_EQ(outcome_text(refused), "writer protocol violation: FlushRunBatch received without a preceding BeginRun");
}

TEST(WriterActor, DroppingEverySenderFailsTheActiveRun) {
    WriterFixture w;
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("demo:function:a"));
    WriterSender clone = w.sender();
    w.handle().sender = WriterSender(nullptr); // the clone keeps the channel open
    EXPECT_EQ(w.text("SELECT status FROM runs"), "running");
    clone = WriterSender(nullptr);
    // The join returns once the actor has ended, so the queries below see the run already marked
    // as failed.
    ASSERT_TRUE(w.handle().join_handle.join().ok());
    EXPECT_EQ(w.text("SELECT status FROM runs"), "failed");
    EXPECT_EQ(w.text("SELECT stats FROM runs"), R"({"failure_reason":"writer channel closed unexpectedly"})");
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM runs WHERE completed_at IS NOT NULL AND owner_pid IS NULL"), 1);
    // Entity a was answered "ok" but its batch never filled, and failing the run discards it
    // instead of committing it.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
}

TEST(WriterActor, SendAfterTheActorEndedIsWriterGone) {
    WriterFixture w;
    // This sender stays alive throughout, so the refusal below comes from the actor's end and not
    // from the last sender going.
    WriterSender clone = w.sender();
    w.handle().join_handle = WriterJoinHandle(); // dropping the join handle ends the actor
    auto gone = clone.request(cmd::SweepStaleFindings{"r0"});
    EXPECT_EQ(outcome_text(gone), "channel closed — writer actor has exited");
}

TEST(WriterActor, CountsEveryCommitInOrderAcrossManySenders) {
    WriterFixture w(50, 4);
    w.ok(begin_cmd("r1"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t, sender = w.sender()]() mutable {
            // Each request waits for its reply, so a thread has at most one command under way; the
            // ids combine t and i so that no two threads insert the same entity.
            for (int i = 0; i < 50; ++i)
                (void)sender.request(entity_cmd("demo:function:t" + std::to_string(t) + "_" + std::to_string(i)));
        });
    for (auto& thread : threads) thread.join();
    // 4 threads of 50 inserts make 200, exactly four full batches, so all rows are visible without
    // a final commit.
    EXPECT_EQ(w.commits(), 4u);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 200);
}

} // namespace
} // namespace quillmark::storage::testing
