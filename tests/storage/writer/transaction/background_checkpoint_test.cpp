// The write-ahead log checkpointed on a thread of its own at the writer connection's threshold:
// the commits only signal, a held checkpoint lets the writer's own run, and the writer gets its
// automatic checkpoints back when the thread ends.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "storage/schema/migrations.h"
#include "storage/support/index_fixture.h"
#include "storage/writer/transaction/background_checkpoint.h"
#include "support/temp_dir.h"

namespace quillmark::storage::testing {
namespace {

using writer::BackgroundCheckpoint;

// A checkpoint of the thread's in progress, as another thread holding the checkpoints stands for
// it, until release(), which tells whether a commit waited it out.
class HeldElsewhere {
public:
    explicit HeldElsewhere(BackgroundCheckpoint& checkpoint)
        : m_holder([this, &checkpoint] {
              auto hold = checkpoint.hold();
              m_held.set_value();
              // Bounded, so that a commit that does wait fails the test instead of hanging it.
              m_waited_out = m_released.wait_for(std::chrono::seconds(10)) == std::future_status::timeout;
          }) {
        m_held.get_future().wait();
    }
    ~HeldElsewhere() { (void)release(); }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    bool release() {
        if (m_holder.joinable()) {
            m_release.set_value();
            m_holder.join();
        }
        return m_waited_out;
    }

private:
    std::promise<void> m_held;
    std::promise<void> m_release;
    std::future<void> m_released = m_release.get_future();
    bool m_waited_out = false;
    std::thread m_holder; // last, so that it starts once the rest is made
};

class BackgroundCheckpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        make_index(path(), schema::kSchemaVersion);
        conn.emplace(open_writer(path()));
        QM_ASSERT_OK(conn->execute_batch("PRAGMA wal_autocheckpoint = 20;CREATE TABLE filler (body BLOB);"
                                         "PRAGMA wal_checkpoint(TRUNCATE);")); // the log starts empty
    }

    std::filesystem::path path() const { return dir / "q.db"; }

    // Commits about `pages` pages of new rows, one page a commit.
    void fill(int pages) {
        for (int i = 0; i < pages; ++i) QM_ASSERT_OK(conn->execute_batch("INSERT INTO filler VALUES (zeroblob(4000));"));
    }

    // Waits (a bounded while) until the thread has completed more than `before` checkpoints.
    static bool completed_after(const BackgroundCheckpoint& checkpoint, std::uint64_t before) {
        for (int i = 0; i < 2000 && checkpoint.completed() <= before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return checkpoint.completed() > before;
    }

    // Commits `pages` pages of new rows in one transaction, past the smallest restart bound of
    // 320 frames when `pages` is.
    void fill_at_once(int pages) {
        QM_ASSERT_OK(conn->execute_batch("BEGIN IMMEDIATE;"));
        fill(pages);
        QM_ASSERT_OK(conn->execute_batch("COMMIT;"));
    }

    // The frames the log holds (copying what it can, as any passive checkpoint).
    int log_frames() {
        int log = 0;
        int copied = 0;
        EXPECT_EQ(sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
                  SQLITE_OK);
        return log;
    }

    std::uintmax_t wal_size() const {
        std::error_code ec;
        auto size = std::filesystem::file_size(path().string() + "-wal", ec);
        return ec ? 0 : size;
    }

    quillmark::testing::TempDir dir;
    std::optional<Connection> conn;
};

TEST_F(BackgroundCheckpointTest, CommitsPastTheThresholdAreCopiedIntoTheIndexByTheThread) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    const auto index_before = std::filesystem::file_size(path());
    fill(3); // under the threshold: nothing to do
    EXPECT_EQ(checkpoint->completed(), 0u);
    fill(40);
    ASSERT_TRUE(completed_after(*checkpoint, 0));
    EXPECT_GT(std::filesystem::file_size(path()), index_before);
    // Another connection reads every row, whatever was copied when.
    Connection reader = open_writer(path());
    EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM filler").value(), 43);
}

// A checkpoint copies each page once however many of its frames the log holds, so the thread is
// woken once per threshold's worth of new frames rather than at every commit past the threshold.
TEST_F(BackgroundCheckpointTest, TheThreadIsWokenOncePerThresholdOfNewFrames) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    // Each transaction begins right after the last commit, so only the bound of sixteen thresholds
    // could start the log over; about three frames a commit stay below it.
    QM_ASSERT_OK(conn->execute_batch("BEGIN IMMEDIATE;"));
    // The pause lets a thread woken by a commit finish before the next one, so that wakes are not
    // merged; the bound below holds with or without it.
    for (int i = 0; i < 22; ++i) {
        QM_ASSERT_OK(conn->execute_batch("INSERT INTO filler VALUES (zeroblob(4000));COMMIT;BEGIN IMMEDIATE;"));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QM_ASSERT_OK(conn->execute_batch("COMMIT;"));
    ASSERT_TRUE(completed_after(*checkpoint, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a late wake would only add one
    const std::uint64_t completed = checkpoint->completed();
    int log = 0;
    int copied = 0;
    ASSERT_EQ(sqlite3_wal_checkpoint_v2(conn->raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied), SQLITE_OK);
    ASSERT_LT(log, 320); // the log did not start over
    ASSERT_GE(log, 40);
    // Woken at 20, 40 and 60 frames, where a wake at each commit past 20 frames made about 25.
    EXPECT_LE(completed, static_cast<std::uint64_t>(log / 20));
    Connection reader = open_writer(path());
    EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM filler").value(), 22);
}

// The writer opens its next transaction right after each commit, so its snapshot never finds
// the log fully copied by the thread; the log must start over all the same.
TEST_F(BackgroundCheckpointTest, TheLogStartsOverThoughEachTransactionBeginsRightAfterACommit) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    QM_ASSERT_OK(conn->execute_batch("BEGIN IMMEDIATE;"));
    std::uintmax_t largest = 0;
    // Each commit rewrites one large row and adds one small one, two pages, so the index stays
    // smaller than sixteen thresholds of the log.
    QM_ASSERT_OK(conn->execute_batch("CREATE TABLE counted (n INTEGER);INSERT INTO filler VALUES (zeroblob(4000));"));
    for (int i = 0; i < 400; ++i) {
        QM_ASSERT_OK(conn->execute_batch(fmt::format(
            "UPDATE filler SET body = zeroblob({});INSERT INTO counted VALUES ({});COMMIT;BEGIN IMMEDIATE;", 3000 + i,
            i)));
        largest = std::max(largest, wal_size());
    }
    QM_ASSERT_OK(conn->execute_batch("COMMIT;"));
    ASSERT_LT(std::filesystem::file_size(path()), 320u * 4096u);
    // About sixteen times the threshold of 20 frames, never the 800 frames of all the commits.
    EXPECT_LT(largest, 400u * (4096u + 24u));
    Connection reader = open_writer(path());
    EXPECT_EQ(reader.query_int64("SELECT length(body) FROM filler").value(), 3399);
    EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM counted").value(), 400);
}

// A large index fills its log fast, so its log may grow to as many frames as the index has pages
// before a commit copies the rest itself: the writer stalls on that copy less often.
TEST_F(BackgroundCheckpointTest, ALargerIndexLetsItsLogGrowToItsOwnSizeBeforeItStartsOver) {
    fill(400);
    QM_ASSERT_OK(conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    QM_ASSERT_OK(conn->execute_batch("BEGIN IMMEDIATE;"));
    std::uintmax_t largest = 0;
    for (int i = 0; i < 1500; ++i) {
        QM_ASSERT_OK(conn->execute_batch("INSERT INTO filler VALUES (zeroblob(4000));COMMIT;BEGIN IMMEDIATE;"));
        largest = std::max(largest, wal_size());
    }
    QM_ASSERT_OK(conn->execute_batch("COMMIT;"));
    constexpr std::uintmax_t kFrame = 4096u + 24u;
    // Past sixteen times the threshold of 20 frames, as far as the index's 400 to 1,900 pages,
    // which soon pass 64 thresholds: the log stops near 1,280 frames, never the 3,000 frames of
    // all the commits.
    EXPECT_GT(largest, 400u * kFrame);
    EXPECT_LT(largest, 1400u * kFrame);
    Connection reader = open_writer(path());
    EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM filler").value(), 1900);
}

// A commit past the restart bound while deferred leaves the copy to its writer, who answers
// first; readers see the commit meanwhile, and once the writer has copied the log its next
// transaction starts the log over as the commit's own copy would have.
TEST_F(BackgroundCheckpointTest, ADeferredRestartCopyRunsWhenTheWriterAsksAndTheLogStillStartsOver) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    const auto index_before = std::filesystem::file_size(path());
    checkpoint->defer_restart(true);
    fill_at_once(400);
    checkpoint->defer_restart(false);
    ASSERT_TRUE(checkpoint->restart_due());
    // Nothing copied: the rows are in the log alone, where a reader finds them.
    EXPECT_EQ(std::filesystem::file_size(path()), index_before);
    {
        Connection reader = open_writer(path());
        EXPECT_EQ(reader.query_int64("SELECT COUNT(*) FROM filler").value(), 400);
    }
    checkpoint->copy_deferred_restart();
    EXPECT_FALSE(checkpoint->restart_due());
    EXPECT_GT(std::filesystem::file_size(path()), index_before);
    fill(1);
    EXPECT_LT(log_frames(), 10);
    checkpoint->copy_deferred_restart(); // nothing due: nothing done
    EXPECT_EQ(conn->query_int64("SELECT COUNT(*) FROM filler").value(), 401);
}

// Past the slack, the commit's own copy waits for a checkpoint in progress; a deferred one does not, so the
// writer's answer never waits for the thread. The copy itself still does.
TEST_F(BackgroundCheckpointTest, ADeferredCommitDoesNotWaitForACheckpointInProgress) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    HeldElsewhere held(*checkpoint);
    checkpoint->defer_restart(true);
    fill_at_once(400);
    checkpoint->defer_restart(false);
    EXPECT_FALSE(held.release());
    ASSERT_TRUE(checkpoint->restart_due());
    checkpoint->copy_deferred_restart();
    fill(1);
    EXPECT_LT(log_frames(), 10);
}

// Within a sixteenth past the bound a commit does not wait for the thread's checkpoint in
// progress: it leaves the rest of the log to the first commit that finds the thread done, and the
// log then starts over all the same.
TEST_F(BackgroundCheckpointTest, ACommitJustPastTheBoundLeavesTheRestToALaterOneWhileTheThreadCopies) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    HeldElsewhere held(*checkpoint);
    const auto index_before = std::filesystem::file_size(path());
    // 325 new pages and the table's upper pages: past the bound of 320 frames, within its slack of 20.
    fill_at_once(325);
    EXPECT_EQ(std::filesystem::file_size(path()), index_before); // nothing copied by the commit
    EXPECT_FALSE(held.release());
    constexpr std::uintmax_t kFrame = 4096u + 24u;
    EXPECT_GE(wal_size(), 32u + 320u * kFrame);
    EXPECT_LT(wal_size(), 32u + 340u * kFrame);
    fill(1); // the thread is done: this commit copies the rest
    fill(1); // and the transaction after it starts the log over
    EXPECT_LT(log_frames(), 10);
    EXPECT_EQ(conn->query_int64("SELECT COUNT(*) FROM filler").value(), 327);
}

TEST(LogRestartFrames, TheIndexPagesWithinSixteenAndSixtyFourThresholds) {
    struct Case {
        std::uintmax_t index_bytes;
        std::int64_t page_size;
        int threshold;
        std::int64_t frames;
    };
    const Case cases[] = {
        {0, 4096, 1000, 16'000},                     // a new index: the smallest bound
        {12'800ull * 4096, 4096, 1000, 16'000},      // fewer pages than the smallest bound
        {16'600ull * 4096 + 100, 4096, 1000, 16'600}, // its whole pages
        {441'142ull * 4096, 4096, 1000, 64'000},     // past the largest bound
        {UINTMAX_MAX, 4096, 1000, 64'000},
        {800ull * 4096, 4096, 20, 800},
        {800ull * 4096, 0, 20, 320}, // a page size not known: the smallest bound
        {800ull * 4096, 4096, 0, 0}, // no automatic checkpoints
    };
    for (const Case& c : cases)
        EXPECT_EQ(writer::log_restart_frames(c.index_bytes, c.page_size, c.threshold), c.frames)
            << c.index_bytes << " bytes, pages of " << c.page_size << ", threshold " << c.threshold;
}

TEST_F(BackgroundCheckpointTest, HeldCheckpointsLetTheWritersOwnTruncationRun) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    {
        auto held = checkpoint->hold();
        fill(40); // the thread is woken and waits for the hold
        EXPECT_EQ(conn->query_int64("PRAGMA wal_checkpoint(TRUNCATE)").value(), 0); // not busy
        EXPECT_EQ(wal_size(), 0u);
    }
    const auto done = checkpoint->completed();
    fill(40);
    EXPECT_TRUE(completed_after(*checkpoint, done));
}

TEST_F(BackgroundCheckpointTest, TheWriterChecksItsOwnLogAgainOnceTheThreadHasEnded) {
    auto checkpoint = BackgroundCheckpoint::start(path(), *conn);
    ASSERT_NE(checkpoint, nullptr);
    checkpoint.reset();
    EXPECT_EQ(conn->query_int64("PRAGMA wal_autocheckpoint").value(), 20);
    fill(60);
    // The writer's own automatic checkpoints have kept the log near the threshold's size.
    EXPECT_LT(wal_size(), 60u * 4096u);
}

TEST_F(BackgroundCheckpointTest, NothingToTakeOverWithoutAutomaticCheckpoints) {
    QM_ASSERT_OK(conn->execute_batch("PRAGMA wal_autocheckpoint = 0;"));
    EXPECT_EQ(BackgroundCheckpoint::start(path(), *conn), nullptr);
}

} // namespace
} // namespace quillmark::storage::testing
