// `quillmark db checkpoint` and `quillmark db backup` against a real index.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/project_index.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

// Each test gets a fresh fixture, and with it its own index. Commands go through run, while the
// checks open the database files directly through the storage layer, so a result is not judged by
// the program's words alone.
struct Db : ::testing::Test {
    ProjectIndex index;

    ProgramRun run(std::vector<std::string> args, ProgramOptions options = {}) {
        return index.run("db", std::move(args), options);
    }

    // SQLite answers a sound file with the single word ok. If the open or the query fails, the
    // error text comes back instead, so a comparison with "ok" fails and prints the reason.
    std::string integrity(const std::filesystem::path& file) {
        auto conn = storage::Connection::open(file, storage::OpenMode::ReadOnly);
        if (!conn.ok()) return conn.error().joined();
        auto verdict = conn->query_text("PRAGMA integrity_check");
        return verdict.ok() ? *verdict : verdict.error().joined();
    }
};

TEST_F(Db, CheckpointTruncatesTheLog) {
    auto keep_open = index.connect(); // the log stays while a connection has the file open
    ASSERT_TRUE(keep_open.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);").ok());
    const auto wal = index.db_path.string() + "-wal";
    // The log must hold something first, or the zero size at the end would prove nothing.
    ASSERT_GT(std::filesystem::file_size(wal), 0u);
    auto result = run({"checkpoint"});
    EXPECT_EQ(result.status, 0) << result.err;
    // SQLite counts the frames after the truncation it has just made.
    EXPECT_EQ(result.out, "Checkpointed 0/0 WAL frame(s) into " + index.db_path.string() + " and truncated the WAL.\n");
    // This overload of file_size throws if the file is missing, so the log has to be still there
    // and empty, not deleted.
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST_F(Db, CheckpointOfARollbackJournalIndex) {
    // Outside WAL mode SQLite reports -1 for both frame counts. The command prints them as they
    // come and still succeeds.
    index.exec("PRAGMA journal_mode = DELETE");
    auto result = run({"checkpoint"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Checkpointed -1/-1 WAL frame(s) into " + index.db_path.string() + " and truncated the WAL.\n");
}

TEST_F(Db, CheckpointHeldBackByAReader) {
    auto writer = index.connect();
    ASSERT_TRUE(writer.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);").ok());
    auto reader = index.connect();
    // A plain BEGIN takes no lock in SQLite; the SELECT is what starts the read snapshot. The
    // transaction stays open while the command runs, which keeps the log from being reset.
    ASSERT_TRUE(reader.execute_batch("BEGIN; SELECT count(*) FROM t;").ok());
    auto result = run({"checkpoint"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Checkpoint incomplete: a concurrent reader held the WAL back (busy=1). Committed data is "
                          "durable; re-run when `serve` is idle to fully reset the WAL.\n");
}

TEST_F(Db, BackupWritesACheckedCopy) {
    index.add_entity("e", "function");
    // The relative output path resolves against this directory, and the messages repeat it as it
    // was typed.
    ProgramOptions in_dir;
    in_dir.cwd = index.dir.path();
    auto result = run({"backup", "out/copy.db"}, in_dir);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Backed up " + index.db_path.string() + " -> out/copy.db\n");
    const auto copy = index.dir / "out" / "copy.db";
    EXPECT_EQ(integrity(copy), "ok");
    {
        // The inner block closes this connection before the copy is overwritten further down.
        auto conn = storage::Connection::open(copy, storage::OpenMode::ReadOnly);
        ASSERT_TRUE(conn.ok());
        EXPECT_EQ(conn->query_text("SELECT id FROM entities").value_or("?"), "e");
    }
    for (const auto& entry : std::filesystem::directory_iterator(index.dir / "out"))
        EXPECT_EQ(entry.path().filename().string().find("quillmark-backup.tmp"), std::string::npos);

    auto again = run({"backup", "out/copy.db"}, in_dir);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Error: out/copy.db already exists; pass --force to overwrite\n");

    // The second entity makes the index differ from the first copy, so a count of 2 shows that
    // --force replaced the content and did not merely exit with 0.
    index.add_entity("e2", "function");
    auto forced = run({"backup", "out/copy.db", "--force"}, in_dir);
    EXPECT_EQ(forced.status, 0) << forced.err;
    auto conn = storage::Connection::open(copy, storage::OpenMode::ReadOnly);
    EXPECT_EQ(conn->query_int64("SELECT count(*) FROM entities").value_or(-1), 2);
}

// A copy made in many small steps starts over whenever another connection writes in between;
// under steady writes it would never end.
TEST_F(Db, BackupFinishesUnderSteadyWrites) {
    // 2000 rows of 4000 random bytes come to about 8 MB, which gives the copy enough pages for the
    // writer to get in between.
    index.exec("CREATE TABLE bulk (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
               "i < 2000) INSERT INTO bulk SELECT randomblob(4000) FROM n;");
    std::atomic<bool> done = false;
    std::atomic<int> writes = 0;
    std::thread writer([&] {
        auto conn = index.connect();
        // Bounded: the writer stops on its own even if the backup never ends.
        for (int i = 0; i < 20000 && !done; ++i) {
            if (conn.execute_batch("INSERT INTO bulk VALUES (randomblob(100))").ok()) ++writes;
        }
    });
    auto result = run({"backup", (index.dir / "copy.db").string()});
    // The writer polls this flag, so it is set as soon as the backup returns, and the thread is
    // joined before any check; destroying a joinable std::thread would end the process.
    done = true;
    writer.join();
    EXPECT_EQ(result.status, 0) << result.err;
    // Only inserts that succeeded are counted. With none, the backup would not have met a
    // competing writer.
    EXPECT_GT(writes.load(), 0);
    EXPECT_EQ(integrity(index.dir / "copy.db"), "ok");
}

TEST_F(Db, BackupNeverOntoTheIndexItself) {
    const auto store = index.project / ".kest" / "quillmark";
    // The first four spell the same file differently, through a dot, a doubled slash and a parent
    // step, so comparing strings would not be enough. The last one is the index's own log.
    const std::vector<std::string> spellings = {
        index.db_path.string(),
        (store / "." / "quillmark.db").string(),
        store.string() + "//quillmark.db",
        (index.project / ".kest" / "quillmark" / ".." / "quillmark" / "quillmark.db").string(),
        index.db_path.string() + "-wal",
    };
    for (const auto& output : spellings) {
        // Forcing lifts the refusal to overwrite an existing file but not this one, so each
        // spelling is tried both ways, ten runs in all.
        for (bool force : {false, true}) {
            std::vector<std::string> args = {"backup", output};
            if (force) args.push_back("--force");
            auto result = run(args);
            EXPECT_EQ(result.status, 1) << output;
            EXPECT_EQ(result.err, "Error: refusing to back up " + index.db_path.string() + " onto itself\n") << output;
        }
    }
    EXPECT_EQ(integrity(index.db_path), "ok");
}

TEST_F(Db, NoIndexYet) {
    // The fixture's run works on an index that exists, so this test calls the program directly
    // with an empty directory.
    TempDir elsewhere;
    const std::string expected = "Error: Quillmark database not found at " + elsewhere.path().string() +
                                 "/.kest/quillmark/quillmark.db; run `quillmark analyze` first\n";
    auto checkpoint = run_quillmark({"db", "checkpoint", "--path", elsewhere.path().string()});
    EXPECT_EQ(checkpoint.status, 1);
    EXPECT_EQ(checkpoint.err, expected);
    auto backup = run_quillmark({"db", "backup", (elsewhere / "x.db").string(), "--path", elsewhere.path().string()});
    EXPECT_EQ(backup.err, expected);
    // A refused backup must not leave an output file behind.
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "x.db"));
}

} // namespace
} // namespace quillmark::testing
