// The read pool: the probe refuses what is not a current index without writing, checkouts are
// bounded, first come first served and set up on every use, and a removed index stays removed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "storage/reader/reader_pool.h"
#include "storage/schema/migrations.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using namespace testing;
using reader::open_reader_pool;
using reader::ReaderPool;

// Polls done once a millisecond and throws after 10 seconds, so a state that never comes about
// ends in an error instead of a hang. The condition is tested before any sleep, so one that
// already holds returns at once.
void wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("condition not reached in 10 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// make gets a path in a fresh, empty directory and builds the file there, or leaves it absent;
// message is compared whole, not as a substring.
struct ProbeCase {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    std::string message;
};

TEST(ReaderPoolTest, ProbeRefusesWhatIsNotACurrentIndexAndWritesNothing) {
    const std::vector<ProbeCase> cases = {
        {"foreign application id",
         [](const auto& p) {
             make_index(p, schema::kSchemaVersion);
             // The index is otherwise complete and at the current version, so the id alone
             // decides; 1 comes back in the message as 0x00000001.
             set_pragma(p, "application_id", 1);
         },
         "QKRN-INFRA-STORAGE-FOREIGN-DB: refusing to open SQLite file with application_id=0x00000001; Quillmark "
         "databases carry application_id=0x514B524E (\"QKRN\")"},
        {"newer build",
         [](const auto& p) {
             make_index(p, 0);
             // No migration has run here either, yet the version above the current one is what
             // gets reported: the unmigrated answer belongs to user_version 0.
             set_pragma(p, "user_version", schema::kSchemaVersion + 1);
         },
         fmt::format("QKRN-INFRA-STORAGE-FUTURE-DB: refusing to open SQLite file with user_version={} (greater than "
                     "current schema version {}); the database was written by a newer Quillmark build",
                     schema::kSchemaVersion + 1, schema::kSchemaVersion)},
        {"user_version out of range",
         [](const auto& p) {
             make_index(p, schema::kSchemaVersion);
             // SQLite keeps user_version as a signed 32-bit number, so -1 is stored and read back
             // as it is and falls below the accepted range.
             set_pragma(p, "user_version", -1);
         },
         "PRAGMA invariant violated: PRAGMA user_version returned out-of-range value -1; expected 0..=u32::MAX"},
        {"stamped but never migrated", [](const auto& p) { make_index(p, 0); },
         "QKRN-INFRA-STORAGE-UNMIGRATED-DB: refusing to open an unmigrated SQLite file (user_version=0 \xE2\x80\x94 "
         "no Quillmark schema applied). This is an empty or externally-created file, not a Quillmark index. Run "
         "`quillmark install --path <project>` then `quillmark analyze <project>` to build the index"},
        {"not a database", [](const auto& p) { quillmark::testing::write_file(p, std::string(4096, 'x')); },
         "sqlite error: file is not a database"},
        {"missing", [](const auto&) {}, "sqlite error: unable to open database file"},
    };
    for (const auto& c : cases) {
        quillmark::testing::TempDir dir;
        const auto path = dir / "quillmark.db";
        c.make(path);
        // False only for the missing file. It must still be absent after the refusal, which a
        // probe opening with the create flag would break.
        const bool existed = std::filesystem::exists(path);
        const std::string before = existed ? file_bytes(path) : "";
        auto pool = open_reader_pool(path, 16);
        ASSERT_FALSE(pool.ok()) << c.what;
        EXPECT_EQ(pool.error().message(), c.message) << c.what;
        EXPECT_EQ(std::filesystem::exists(path), existed) << c.what;
        if (existed) {
            // Comparing all bytes also catches a change that leaves the content alike, such as a
            // new stamp or journal mode in the file header.
            EXPECT_EQ(file_bytes(path), before) << c.what;
        }
    }
}

TEST(ReaderPoolTest, MigratedIndexNotYetStampedIsAccepted) {
    quillmark::testing::TempDir dir;
    make_index(dir / "quillmark.db", schema::kSchemaVersion);
    // Id 0 is SQLite's default for a file nobody stamped. It passes because the schema is there,
    // while a foreign id such as 1 is refused.
    set_pragma(dir / "quillmark.db", "application_id", 0);
    auto pool = open_reader_pool(dir / "quillmark.db", 16);
    ASSERT_TRUE(pool.ok()) << pool.error().message();
    EXPECT_EQ(pool->max_size(), 16u);
    EXPECT_EQ(pool->open_count(), 0u); // connections open on demand
}

TEST(ReaderPoolTest, ZeroConnectionsIsRefused) {
    quillmark::testing::TempDir dir;
    // The file itself is a valid index, so only the size can be the reason for the refusal.
    make_index(dir / "quillmark.db", schema::kSchemaVersion);
    auto pool = open_reader_pool(dir / "quillmark.db", 0);
    ASSERT_FALSE(pool.ok());
    EXPECT_EQ(pool.error().message(), "pool build error: the pool size must be at least 1");
}

// Gives each test its own directory. A pool local to the test body is destroyed before the
// fixture, so its connections close before m_dir goes.
class OpenPoolTest : public ::testing::Test {
protected:
    ReaderPool open(std::size_t size) {
        // The index has to exist first, since opening a pool on a missing file is an error.
        make_index(path(), schema::kSchemaVersion);
        return QM_ASSERT_OK(open_reader_pool(path(), size));
    }
    std::filesystem::path path() const { return m_dir / "quillmark.db"; }
    quillmark::testing::TempDir m_dir;
};

TEST_F(OpenPoolTest, ConcurrentCheckoutsStayWithinTheLimit) {
    ReaderPool pool = open(16);
    std::atomic<int> in_use{0};
    std::atomic<int> most{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t) {
        // Each thread works on its own copy of the pool, so the limit of 16 has to hold across
        // copies and not per copy.
        threads.emplace_back([&, copy = pool] {
            for (int i = 0; i < 20; ++i) {
                auto conn = copy.get();
                if (!conn.ok()) {
                    ++failures;
                    // Skips the rest before in_use is touched, which keeps its increments and
                    // decrements paired.
                    continue;
                }
                // Raised after the checkout and lowered before conn is destroyed, so in_use can
                // lag behind the connections out but never exceed them; a value above 16 would be
                // a real breach.
                const int now = ++in_use;
                int seen = most.load();
                // Keeps the maximum without a lock. A failed exchange reloads seen: with now at 5
                // and seen at 3, if another thread has stored 7 meanwhile, seen becomes 7 and the
                // loop ends without overwriting it.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                if (!(*conn)->query_int64("SELECT count(*) FROM schema_migrations").ok()) ++failures;
                // Holding the connection a little longer makes the checkouts overlap, which the
                // check for more than one in use relies on.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --in_use;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(most.load(), 16);
    EXPECT_GT(most.load(), 1);
    EXPECT_LE(pool.open_count(), 16u);
    EXPECT_EQ(pool.waiting(), 0u);
}

TEST_F(OpenPoolTest, WaitingCallersAreServedInArrivalOrder) {
    ReaderPool pool = open(1);
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    {
        // Takes the only connection, so all four callers have to queue until this block ends.
        auto held = QM_ASSERT_OK(pool.get());
        for (int caller = 0; caller < 4; ++caller) {
            // caller is captured by value because the loop changes it while the threads are still
            // waiting.
            threads.emplace_back([&, caller] {
                auto conn = pool.get();
                // The lock is declared after conn and so released first. The connection goes back
                // only once the number is in the list, and with a single connection the list
                // therefore shows the order of service.
                std::lock_guard lock(order_mutex);
                order.push_back(conn.ok() ? caller : -1);
            });
            // The next thread starts only when this one is counted as waiting; otherwise the
            // scheduler would decide the arrival order.
            wait_until([&] { return pool.waiting() == static_cast<std::size_t>(caller + 1); });
        }
    }
    // Joining has to come after the block above: while held is alive, none of the four can finish.
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(pool.open_count(), 1u);
}

TEST_F(OpenPoolTest, EveryCheckoutSetsBusyTimeoutAndForeignKeys) {
    ReaderPool pool = open(1);
    {
        auto conn = QM_ASSERT_OK(pool.get());
        QM_ASSERT_OK(conn->execute_batch("PRAGMA busy_timeout = 0;PRAGMA foreign_keys = OFF;BEGIN;"));
    }
    // With a pool of one there is no second, unchanged connection that could be handed out
    // instead.
    auto again = QM_ASSERT_OK(pool.get());
    EXPECT_EQ(QM_ASSERT_OK(again->query_int64("PRAGMA busy_timeout")), 5000);
    EXPECT_EQ(QM_ASSERT_OK(again->query_int64("PRAGMA foreign_keys")), 1);
    EXPECT_FALSE(again->in_transaction()); // a transaction left open does not travel
}

// The set-up at each checkout leaves the connection's compiled statements valid (switching a
// setting by PRAGMA would expire them all), and the connection given back last goes out first.
TEST_F(OpenPoolTest, CheckoutsKeepCompiledStatementsAndReuseTheLatestConnection) {
    ReaderPool pool = open(2);
    constexpr std::string_view kRead = "SELECT count(*) FROM schema_migrations";
    // Both pointers serve only as identities, to tell which connection a later checkout returns.
    sqlite3* first = nullptr;
    sqlite3* second = nullptr;
    {
        // Held in optionals so that the test picks the order of return; plain locals would be
        // destroyed in reverse order, b before a.
        std::optional<reader::PooledConnection> a(QM_ASSERT_OK(pool.get()));
        std::optional<reader::PooledConnection> b(QM_ASSERT_OK(pool.get()));
        first = (*a)->raw();
        second = (*b)->raw();
        {
            auto stmt = QM_ASSERT_OK((*b)->prepare_cached(kRead));
            ASSERT_TRUE(QM_ASSERT_OK(stmt->step()));
        }
        a.reset();
        b.reset(); // the latest back
    }
    for (int round = 0; round < 3; ++round) {
        auto again = QM_ASSERT_OK(pool.get());
        EXPECT_EQ(again->raw(), second) << round;
        auto stmt = QM_ASSERT_OK(again->prepare_cached(kRead));
        ASSERT_TRUE(QM_ASSERT_OK(stmt->step()));
        // Counts the times SQLite recompiled this statement by itself while stepping. The final 0
        // reads the counter without clearing it, so a recompile in an early round would still show
        // in a later one.
        EXPECT_EQ(sqlite3_stmt_status(stmt->raw(), SQLITE_STMTSTATUS_REPREPARE, 0), 0) << round;
        EXPECT_EQ(QM_ASSERT_OK(again->query_int64("PRAGMA foreign_keys")), 1);
    }
    // If both checkouts had given the same connection, the comparisons with second would prove
    // nothing.
    EXPECT_NE(first, second);
}

// A LIKE whose pattern is bound would otherwise be compiled again at every new pattern, as it
// is on a connection opened outside the pool; the plan never depended on it (no index of the
// store compares case-folded texts).
TEST_F(OpenPoolTest, NewLikePatternsDoNotCompileTheStatementAgain) {
    ReaderPool pool = open(1);
    constexpr std::string_view kLike = "SELECT count(*) FROM schema_migrations WHERE name LIKE ?1";
    const auto recompiles = [&](Connection& conn) {
        auto stmt = QM_ASSERT_OK(conn.prepare_cached(kLike));
        for (const char* pattern : {"%a%", "%b%", "%"}) {
            // SQLite refuses to bind to a statement that has been stepped and not reset.
            stmt->reset();
            QM_ASSERT_OK(stmt->bind_all(std::string(pattern)));
            EXPECT_TRUE(QM_ASSERT_OK(stmt->step())) << pattern;
        }
        return sqlite3_stmt_status(stmt->raw(), SQLITE_STMTSTATUS_REPREPARE, 0);
    };
    Connection plain = QM_ASSERT_OK(Connection::open(path(), OpenMode::ReadOnly));
    // The control: an ordinary connection does recompile for these patterns, so the zero expected
    // from the pool means something.
    EXPECT_GT(recompiles(plain), 0);
    auto pooled = QM_ASSERT_OK(pool.get());
    EXPECT_EQ(recompiles(*pooled), 0);
}

TEST_F(OpenPoolTest, RemovedIndexIsNotRecreated) {
    ReaderPool pool = open(16);
    // Removes the database and its WAL companions; remove just returns false for one that isn't
    // there.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path().string() + suffix);
    auto conn = pool.get();
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().message(), "connection-pool error: unable to open database file");
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_EQ(pool.open_count(), 0u); // the failed open gave its slot back
}

TEST_F(OpenPoolTest, InteractTurnsAnEscapedExceptionIntoPoolInteract) {
    ReaderPool pool = open(1);
    // The return type is spelled out because a body that only throws gives nothing to deduce it
    // from.
    auto thrown = pool.interact([](Connection&) -> Result<int> { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().message(), "pool interact error: Panic");

    // The pool has one connection, so this call can only be answered if the exception did not keep
    // it checked out.
    auto answered = pool.interact([](Connection& c) { return c.query_int64("SELECT max(version) FROM schema_migrations"); });
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(*answered, schema::kSchemaVersion);
    EXPECT_EQ(pool.open_count(), 1u);
}

} // namespace
} // namespace quillmark::storage
