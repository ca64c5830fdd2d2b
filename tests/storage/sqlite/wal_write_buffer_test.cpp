// The buffered write-ahead log: readers on the default VFS see exactly what was committed, each
// commit leaves the buffer empty after few real writes, a failed write fails the commit (at
// every successive write in turn), and what was committed survives a process that ends without
// closing.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite/wal_write_buffer.h"
#include "storage/support/index_fixture.h"
#include "storage/support/writer_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using quillmark::testing::TempDir;

// A small page cache, so a big transaction spills frames to the log before its commit.
constexpr std::string_view kWalPragmas =
    "PRAGMA journal_mode = WAL;PRAGMA synchronous = NORMAL;PRAGMA cache_size = 8;"
    "PRAGMA wal_autocheckpoint = 0;";

Connection open_wal(const std::filesystem::path& path, Vfs vfs) {
    Connection conn = QM_ASSERT_OK(Connection::open(path, OpenMode::ReadWriteCreate, vfs));
    QM_ASSERT_OK(conn.execute_batch(kWalPragmas));
    return conn;
}

Connection open_table(const std::filesystem::path& path, Vfs vfs) {
    Connection conn = open_wal(path, vfs);
    QM_ASSERT_OK(conn.execute_batch("CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, n INTEGER, pad BLOB);"));
    return conn;
}

// Rows [first, first + count) with `pad_bytes` of padding each.
void insert_rows(Connection& conn, int first, int count, int pad_bytes) {
    auto insert = QM_ASSERT_OK(conn.prepare("INSERT INTO t(id, n, pad) VALUES (?1, ?1, zeroblob(?2))"));
    for (int id = first; id < first + count; ++id) {
        insert.reset();
        QM_ASSERT_OK(insert.bind_all(id, pad_bytes));
        QM_ASSERT_OK(insert.execute());
    }
}

struct Contents {
    std::int64_t rows = 0;
    std::int64_t sum = 0;
    bool operator==(const Contents&) const = default;
};

Contents contents(Connection& conn) {
    return {QM_ASSERT_OK(conn.query_int64("SELECT count(*) FROM t")),
            QM_ASSERT_OK(conn.query_int64("SELECT coalesce(sum(n), 0) FROM t"))};
}

std::string integrity(Connection& conn) { return QM_ASSERT_OK(conn.query_text("PRAGMA integrity_check")); }

enum class Checkpoint { None, WriterPassive, ReaderPassive, WriterTruncate, ReaderTruncate, ReaderRestart };

struct Transaction {
    int rows;
    int pad_bytes;
    bool rewrite; // updates every row it inserted, so spilled pages are written again
    Checkpoint after;
};

// Small commits, transactions big enough to spill mid-way (some rewriting spilled pages), and
// checkpoints of each kind from either connection, so the log is restarted under the writer.
const std::vector<Transaction> kTransactions = {
    {1, 10, false, Checkpoint::None},
    {50, 100, false, Checkpoint::None},
    {400, 3000, false, Checkpoint::WriterPassive},
    {3, 10, false, Checkpoint::ReaderTruncate},
    {300, 2500, true, Checkpoint::None},
    {20, 10, false, Checkpoint::ReaderRestart},
    {1, 5000, false, Checkpoint::WriterTruncate},
    {600, 1800, true, Checkpoint::ReaderPassive},
    {7, 10, false, Checkpoint::None},
};

Result<void> checkpoint(Checkpoint kind, Connection& writer, Connection& reader) {
    switch (kind) {
    case Checkpoint::None: return base::ok();
    case Checkpoint::WriterPassive: return writer.execute_batch("PRAGMA wal_checkpoint(PASSIVE);");
    case Checkpoint::ReaderPassive: return reader.execute_batch("PRAGMA wal_checkpoint(PASSIVE);");
    case Checkpoint::WriterTruncate: return writer.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    case Checkpoint::ReaderTruncate: return reader.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    case Checkpoint::ReaderRestart: return reader.execute_batch("PRAGMA wal_checkpoint(RESTART);");
    }
    return base::ok();
}

void run_checkpoint(Checkpoint kind, Connection& writer, Connection& reader) {
    QM_ASSERT_OK(checkpoint(kind, writer, reader));
}

TEST(WalWriteBufferTest, ReadersSeeExactlyTheCommittedRows) {
    TempDir dir;
    const auto path = dir / "index.db";
    Contents committed;
    {
    Connection writer = open_table(path, Vfs::WalWriteBuffer);
    Connection reader = open_wal(path, Vfs::Default);
    int next_id = 0;
    for (const Transaction& tx : kTransactions) {
        SCOPED_TRACE(next_id);
        const auto before = wal_write_buffer_stats();
        QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
        insert_rows(writer, next_id, tx.rows, tx.pad_bytes);
        Contents pending{committed.rows + tx.rows, committed.sum};
        for (int id = next_id; id < next_id + tx.rows; ++id) pending.sum += id;
        if (tx.rewrite) {
            auto update = QM_ASSERT_OK(writer.prepare("UPDATE t SET n = n + 1, pad = zeroblob(?2) WHERE id >= ?1"));
            QM_ASSERT_OK(update.bind_all(next_id, tx.pad_bytes + 1));
            QM_ASSERT_OK(update.execute());
            pending.sum += tx.rows;
        }
        if (tx.rows >= 300) {
            EXPECT_GT(wal_write_buffer_stats().wal_writes, before.wal_writes) << "no spill";
        }
        EXPECT_EQ(contents(reader), committed);
        EXPECT_EQ(wal_write_buffer_stats().late_flushes, before.late_flushes) << "during";

        QM_ASSERT_OK(writer.execute_batch("COMMIT;"));
        EXPECT_EQ(wal_write_buffer_stats().late_flushes, before.late_flushes) << "commit";
        committed = pending;
        next_id += tx.rows;
        EXPECT_EQ(contents(reader), committed);
        run_checkpoint(tx.after, writer, reader);
        EXPECT_EQ(contents(reader), committed);
        EXPECT_EQ(contents(writer), committed);
        EXPECT_EQ(wal_write_buffer_stats().late_flushes, before.late_flushes) << "after";
    }
    EXPECT_EQ(integrity(writer), "ok");
    }

    Connection reopened = open_wal(path, Vfs::Default);
    EXPECT_EQ(contents(reopened), committed);
    EXPECT_EQ(integrity(reopened), "ok");
}

TEST(WalWriteBufferTest, EveryCommitLeavesTheBufferEmptyAfterFewWrites) {
    TempDir dir;
    Connection writer = open_table(dir / "index.db", Vfs::WalWriteBuffer);
    Connection reader = open_wal(dir / "index.db", Vfs::Default);
    const auto start = wal_write_buffer_stats();
    constexpr int kCommits = 100;
    for (int i = 0; i < kCommits; ++i) {
        QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
        insert_rows(writer, i * 50, 50, 200);
        QM_ASSERT_OK(writer.execute_batch("COMMIT;"));
        if (i % 25 == 24) QM_ASSERT_OK(writer.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);"));
        ASSERT_EQ(wal_write_buffer_stats().late_flushes, start.late_flushes) << "after commit " << i;
        ASSERT_EQ(contents(reader).rows, (i + 1) * 50);
    }
    const auto end = wal_write_buffer_stats();
    const auto asked = end.wal_writes - start.wal_writes;
    const auto written = end.underlying_writes - start.underlying_writes;
    EXPECT_GT(asked, std::uint64_t{kCommits} * 10); // several frames, two writes each, a commit
    // One write a commit, and one for each restarted log's header, which is synced alone.
    EXPECT_LE(written, std::uint64_t{kCommits} + 10);
}

// SQLite closes a file whose open failed only if its methods are set; the wrapper leaves them
// unset and the failure is SQLite's own.
TEST(WalWriteBufferTest, AFailedOpenIsReportedAsItIs) {
    TempDir dir;
    const struct {
        std::filesystem::path path;
        OpenMode mode;
    } cases[] = {
        {dir / "missing" / "index.db", OpenMode::ReadWriteCreate},
        {dir / "absent.db", OpenMode::ReadWrite},
        {dir / "absent.db", OpenMode::ReadOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto opened = Connection::open(c.path, c.mode, Vfs::WalWriteBuffer);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(sqlite_failure_of(opened.error())->code, SQLITE_CANTOPEN) << opened.error().joined();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "absent.db"));
}

// Frames a rolled-back transaction spilled may still wait in the buffer; the next transaction
// writes over the same place in the log.
TEST(WalWriteBufferTest, FramesOfARolledBackTransactionLeaveNoTrace) {
    TempDir dir;
    Connection writer = open_table(dir / "index.db", Vfs::WalWriteBuffer);
    Connection reader = open_wal(dir / "index.db", Vfs::Default);
    insert_rows(writer, 0, 5, 10);
    const auto before = wal_write_buffer_stats();
    QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
    insert_rows(writer, 100, 20, 3000); // spills a few frames, fewer than the buffer holds
    ASSERT_GT(wal_write_buffer_stats().wal_writes, before.wal_writes);
    QM_ASSERT_OK(writer.execute_batch("ROLLBACK;"));
    EXPECT_EQ(contents(reader), (Contents{5, 10}));

    insert_rows(writer, 5, 5, 10);
    EXPECT_EQ(contents(reader), (Contents{10, 45}));
    Connection reopened = open_wal(dir / "index.db", Vfs::Default);
    EXPECT_EQ(contents(reopened), (Contents{10, 45}));
    EXPECT_EQ(integrity(reopened), "ok");
}

TEST(WalWriteBufferTest, TheWriterCommitsThroughTheBuffer) {
    testing::WriterFixture w;
    const auto before = wal_write_buffer_stats();
    w.ok(testing::begin_cmd("r1"));
    for (int i = 0; i < 200; ++i) w.ok(testing::entity_cmd("demo:function:f" + std::to_string(i)));
    w.stop_writer();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 200);
    const auto after = wal_write_buffer_stats();
    EXPECT_GT(after.wal_writes - before.wal_writes, 2 * (after.underlying_writes - before.underlying_writes));
    EXPECT_EQ(after.late_flushes, before.late_flushes);
}

struct FaultCase {
    const char* name;
    int rows;
    int pad_bytes;
    bool fails_at_commit; // else an insert that spills may be the first to fail
};

// A commit whose frames all wait in the buffer, and one spilling more than the buffer holds.
const FaultCase kFaultCases[] = {
    {"buffered commit", 20, 100, true},
    {"spilling commit", 800, 3000, false},
};

TEST(WalWriteBufferTest, AFailedWriteFailsTheCommitAndLosesNothingCommitted) {
    for (const FaultCase& fault : kFaultCases) {
        SCOPED_TRACE(fault.name);
        TempDir dir;
        const auto path = dir / "index.db";
        Connection writer = open_table(path, Vfs::WalWriteBuffer);
        QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
        insert_rows(writer, 0, 10, 100);
        QM_ASSERT_OK(writer.execute_batch("COMMIT;"));
        Connection reader = open_wal(path, Vfs::Default);
        const Contents committed = contents(reader);

        set_wal_write_fault_for_tests(SQLITE_IOERR_WRITE);
        Result<void> outcome = writer.execute_batch("BEGIN IMMEDIATE;");
        auto insert = QM_ASSERT_OK(writer.prepare("INSERT INTO t(id, n, pad) VALUES (?1, ?1, zeroblob(?2))"));
        for (int id = 100; outcome.ok() && id < 100 + fault.rows; ++id) {
            insert.reset();
            QM_ASSERT_OK(insert.bind_all(id, fault.pad_bytes));
            if (auto done = insert.execute(); !done.ok()) outcome = done.error();
        }
        insert.reset();
        if (fault.fails_at_commit) {
            ASSERT_TRUE(outcome.ok()) << outcome.error().joined();
        }
        if (outcome.ok()) outcome = writer.execute_batch("COMMIT;");
        set_wal_write_fault_for_tests(0);

        ASSERT_FALSE(outcome.ok());
        const auto failure = sqlite_failure_of(outcome.error());
        ASSERT_TRUE(failure.has_value()) << outcome.error().joined();
        EXPECT_EQ(failure->extended_code, SQLITE_IOERR_WRITE) << outcome.error().joined();
        if (writer.in_transaction()) QM_ASSERT_OK(writer.execute_batch("ROLLBACK;"));

        Connection fresh = open_wal(path, Vfs::Default);
        EXPECT_EQ(contents(fresh), committed);
        EXPECT_EQ(contents(reader), committed);
        EXPECT_EQ(integrity(fresh), "ok");

        // The writer goes on once writes succeed again.
        QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
        insert_rows(writer, 1000, 5, 100);
        QM_ASSERT_OK(writer.execute_batch("COMMIT;"));
        EXPECT_EQ(contents(fresh).rows, committed.rows + 5);
        EXPECT_EQ(integrity(fresh), "ok");
    }
}

// One step of the transactions above, reporting its first failure instead of asserting.
Result<void> try_transaction(Connection& writer, Connection& reader, const Transaction& tx, int first_id) {
    QM_TRY(writer.execute_batch("BEGIN IMMEDIATE;"));
    auto insert = QM_TRY(writer.prepare("INSERT INTO t(id, n, pad) VALUES (?1, ?1, zeroblob(?2))"));
    for (int id = first_id; id < first_id + tx.rows; ++id) {
        insert.reset();
        QM_TRY(insert.bind_all(id, tx.pad_bytes));
        QM_TRY(insert.execute());
    }
    insert.reset();
    if (tx.rewrite) {
        auto update = QM_TRY(writer.prepare("UPDATE t SET n = n + 1, pad = zeroblob(?2) WHERE id >= ?1"));
        QM_TRY(update.bind_all(first_id, tx.pad_bytes + 1));
        QM_TRY(update.execute());
    }
    QM_TRY(writer.execute_batch("COMMIT;"));
    return checkpoint(tx.after, writer, reader);
}

Contents after_transaction(Contents before, const Transaction& tx, int first_id) {
    before.rows += tx.rows;
    for (int id = first_id; id < first_id + tx.rows; ++id) before.sum += id + (tx.rewrite ? 1 : 0);
    return before;
}

// Fewer and smaller than the transactions above, each shape still there: a small commit, one
// that spills mid-way, one that writes spilled pages again, and each kind of checkpoint.
const std::vector<Transaction> kFaultTransactions = {
    {1, 10, false, Checkpoint::None},
    {40, 100, false, Checkpoint::WriterPassive},
    {90, 3000, false, Checkpoint::ReaderTruncate},
    {60, 2500, true, Checkpoint::None},
    {3, 10, false, Checkpoint::ReaderRestart},
    {1, 5000, false, Checkpoint::WriterTruncate},
    {5, 10, false, Checkpoint::ReaderPassive},
    {2, 10, false, Checkpoint::None},
};

// SQLite's own way with a durability path: the same transactions again and again, the write
// that fails moved one further each time, until none fails. Whatever fails, every commit that
// was answered is in the index, nothing else is, the file is sound, and the writer goes on.
TEST(WalWriteBufferTest, AFailureAtEverySuccessiveWriteLosesNothingCommittedAndAddsNothingElse) {
    std::uint64_t clean_writes = 0;
    Contents clean;
    {
        TempDir dir;
        Connection writer = open_table(dir / "index.db", Vfs::WalWriteBuffer);
        Connection reader = open_wal(dir / "index.db", Vfs::Default);
        const auto before = wal_write_buffer_stats();
        int next_id = 0;
        for (const Transaction& tx : kFaultTransactions) {
            QM_ASSERT_OK(try_transaction(writer, reader, tx, next_id));
            clean = after_transaction(clean, tx, next_id);
            next_id += tx.rows;
        }
        clean_writes = wal_write_buffer_stats().underlying_writes - before.underlying_writes;
        ASSERT_GT(clean_writes, std::uint64_t{kFaultTransactions.size()});
    }

    for (std::uint64_t writes_before = 0; writes_before <= clean_writes; ++writes_before) {
        SCOPED_TRACE(writes_before);
        TempDir dir;
        const auto path = dir / "index.db";
        Connection writer = open_table(path, Vfs::WalWriteBuffer);
        Connection reader = open_wal(path, Vfs::Default);
        set_wal_write_fault_for_tests(SQLITE_IOERR_WRITE, writes_before);
        Contents committed;
        std::optional<base::Error> failure;
        int next_id = 0;
        for (const Transaction& tx : kFaultTransactions) {
            const Contents before = committed;
            auto step = try_transaction(writer, reader, tx, next_id);
            // A commit answered before a checkpoint after it failed is still a commit.
            if (step.ok() || contents(reader) != before) committed = after_transaction(committed, tx, next_id);
            if (!step.ok()) {
                failure = step.error();
                break;
            }
            next_id += tx.rows;
        }
        set_wal_write_fault_for_tests(0);
        if (writes_before == clean_writes) {
            EXPECT_FALSE(failure.has_value()) << failure->joined();
            EXPECT_EQ(committed, clean);
        } else {
            ASSERT_TRUE(failure.has_value()) << "the fault never struck";
            EXPECT_TRUE(sqlite_failure_of(*failure).has_value()) << failure->joined();
        }
        if (writer.in_transaction()) QM_ASSERT_OK(writer.execute_batch("ROLLBACK;"));

        Connection fresh = open_wal(path, Vfs::Default);
        EXPECT_EQ(contents(fresh), committed);
        EXPECT_EQ(integrity(fresh), "ok");
        QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
        insert_rows(writer, 1000000, 5, 100);
        QM_ASSERT_OK(writer.execute_batch("COMMIT;"));
        EXPECT_EQ(contents(fresh).rows, committed.rows + 5);
        EXPECT_EQ(integrity(fresh), "ok");
    }
}

TEST(WalWriteBufferTest, CommitsSurviveAProcessThatEndsWithoutClosing) {
    TempDir dir;
    const auto path = dir / "index.db";
    constexpr int kCommits = 30;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Everything committed, then a spilling transaction left open, then gone: no close, no
        // checkpoint, no destructor.
        try {
            Connection writer = open_table(path, Vfs::WalWriteBuffer);
            for (int i = 0; i < kCommits; ++i) {
                QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
                insert_rows(writer, i * 20, 20, i % 10 == 0 ? 3000 : 50);
                QM_ASSERT_OK(writer.execute_batch("COMMIT;"));
            }
            QM_ASSERT_OK(writer.execute_batch("BEGIN IMMEDIATE;"));
            insert_rows(writer, 100000, 500, 3000);
            _exit(0);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Connection reopened = open_wal(path, Vfs::Default);
    const std::int64_t rows = kCommits * 20;
    EXPECT_EQ(contents(reopened), (Contents{rows, rows * (rows - 1) / 2}));
    EXPECT_EQ(integrity(reopened), "ok");
}

} // namespace
} // namespace quillmark::storage
