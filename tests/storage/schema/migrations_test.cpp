// The migration runner: a new file becomes an index at the schema version, every older layout is
// brought up to the same shape, and newer or out-of-range files are refused untouched.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <numeric>

#include "base/log/log.h"
#include "storage/schema/migrate.h"
#include "storage/schema/migrations.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using namespace testing;

// The versions a complete run records: 3 gives {1, 2, 3} and 0 an empty list. n must not be
// negative, as it is cast to an unsigned size.
std::vector<std::int64_t> one_to(std::int64_t n) {
    std::vector<std::int64_t> out(static_cast<std::size_t>(n));
    std::iota(out.begin(), out.end(), 1);
    return out;
}

TEST(MigrationsTest, NewFileBecomesAnIndexAtTheSchemaVersion) {
    quillmark::testing::TempDir dir;
    Connection conn = open_writer(dir / "quillmark.db");
    QM_ASSERT_OK(schema::apply_migrations(conn));
    // The same number as 0x514B524E, the id whose bytes read "QKRN" in the read pool's refusal of
    // foreign files.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA application_id")), 1363890766);
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), schema::kSchemaVersion);
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("PRAGMA journal_mode")), "wal");
    // The full list, not just the last version, so a migration skipped or left unrecorded on the
    // way shows up.
    EXPECT_EQ(recorded_versions(conn), one_to(schema::kSchemaVersion));

    auto names = QM_ASSERT_OK(conn.prepare("SELECT name FROM schema_migrations ORDER BY version"));
    // Steps through the rows and the compiled-in migrations side by side, so the nth recorded name
    // must be the nth migration's. The row is asserted first because reading a column needs a
    // current row.
    for (const schema::Migration& m : schema::migrations()) {
        ASSERT_TRUE(QM_ASSERT_OK(names.step()));
        EXPECT_EQ(QM_ASSERT_OK(names.column_text(0)), m.name);
    }
}

TEST(MigrationsTest, SecondRunAppliesNothing) {
    quillmark::testing::TempDir dir;
    Connection conn = open_writer(dir / "quillmark.db");
    QM_ASSERT_OK(schema::apply_migrations(conn));
    // All timestamps as one string; a second run that wrote a row again could be seen here even if
    // the versions came out the same.
    const std::string applied_at = QM_ASSERT_OK(conn.query_text("SELECT group_concat(applied_at) FROM schema_migrations"));

    std::string log;
    // Debug level for the schema target, so that the lines about skipped migrations are captured
    // too.
    base::log::capture_for_tests(&log, QM_ASSERT_OK(base::log::Filter::parse("quillmark_storage::schema=debug")));
    auto again = schema::apply_migrations(conn);
    // Capture ends before the result is examined. log is a local, and leaving the test on a
    // failure must not leave the logger writing to it.
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    QM_ASSERT_OK(std::move(again));

    EXPECT_EQ(log.find("applying migration"), std::string::npos) << log;
    // Guards the check above: without this line, an empty capture would also contain no "applying
    // migration".
    EXPECT_NE(log.find("migration already applied"), std::string::npos) << log;
    EXPECT_EQ(recorded_versions(conn), one_to(schema::kSchemaVersion));
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("SELECT group_concat(applied_at) FROM schema_migrations")), applied_at);
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), schema::kSchemaVersion);
}

// A database left at version N by an older build (migrations 1..N, user_version N) reaches the
// same shape as a new one, object for object.
TEST(MigrationsTest, EveryOlderVersionIsBroughtUpToDate) {
    quillmark::testing::TempDir dir;
    make_index(dir / "fresh.db", schema::kSchemaVersion);
    Connection fresh = open_writer(dir / "fresh.db");
    const auto expected = schema_objects(fresh);

    // Starts at 0, a file on which no migration has run, and stops one short of the current
    // version, which is what fresh already stands for.
    for (std::uint32_t version = 0; version < schema::kSchemaVersion; ++version) {
        const auto path = dir / fmt::format("v{}.db", version);
        make_index(path, version);
        Connection conn = open_writer(path);
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), version);
        // At version 0 neither the bookkeeping table nor entities exists yet, so there is nothing
        // to read or to insert into.
        if (version > 0) {
            EXPECT_EQ(recorded_versions(conn), one_to(version));
            // The word "reads" occurs only in the briefing's purpose, not in either name, so
            // finding it later depends on the summary text.
            insert_entity(conn, {"e:1", "parse_config", "parse", std::string(R"({"briefing":{"purpose":"reads it"}})")});
        }
        QM_ASSERT_OK(schema::apply_migrations(conn));
        EXPECT_EQ(recorded_versions(conn), one_to(schema::kSchemaVersion)) << "from version " << version;
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), schema::kSchemaVersion);
        EXPECT_EQ(schema_objects(conn), expected) << "from version " << version;
        if (version > 0) {
            // The same shape alone would not show that old rows can still be searched. This one
            // was inserted before the upgrade and must be found by a word of its summary.
            EXPECT_EQ(QM_ASSERT_OK(conn.query_text("SELECT entity_id FROM entity_fts WHERE entity_fts MATCH 'reads'")),
                      "e:1")
                << "from version " << version;
        }
    }
}

TEST(MigrationsTest, VersionEightFindingsKeepOperatorDecisionsAndSearchIsRebuilt) {
    quillmark::testing::TempDir dir;
    const auto path = dir / "v8.db";
    make_index(path, 8);
    Connection conn = open_writer(path);
    // Confirms the starting point: the search table still has content_text, which must be gone
    // after the upgrade.
    EXPECT_EQ(columns_of(conn, "entity_fts"),
              (std::vector<std::string>{"entity_id", "name", "short_name", "summary_text", "content_text"}));
    insert_entity(conn, {"e:1", "alpha", "a", std::string(R"({"briefing":{"purpose":"first purpose"}})")});
    // No properties and so no briefing; the entity must still get a search row, with an empty
    // summary.
    insert_entity(conn, {"e:2", "beta", "b", std::nullopt});
    insert_run(conn, "run-1");
    // Three findings that differ in what an operator has done: nothing, linked an issue,
    // acknowledged. Only the first has no decision to lose, and it is the one that goes.
    QM_ASSERT_OK(conn.execute_batch(R"SQL(
        INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, related_entities,
                              message, evidence, properties, supports, supported_by, status, brindlet_issue_id,
                              created_at, updated_at)
        VALUES ('open-unlinked', 't', '1', 'run-1', 'r', 'defect', 'WARN', 'e:1', '[]', 'm', '{}', '{}', '[]', '[]',
                'open', NULL, 'now', 'now'),
               ('open-linked', 't', '1', 'run-1', 'r', 'defect', 'WARN', 'e:1', '[]', 'm', '{}', '{}', '[]', '[]',
                'open', 'ISSUE-7', 'now', 'now'),
               ('acknowledged', 't', '1', 'run-1', 'r', 'defect', 'WARN', 'e:2', '[]', 'm', '{}', '{}', '[]', '[]',
                'acknowledged', NULL, 'now', 'now');
    )SQL"));

    QM_ASSERT_OK(schema::apply_migrations(conn));
    // The inner query sorts because group_concat by itself promises no order.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("SELECT group_concat(id, ',') FROM (SELECT id FROM findings ORDER BY id)")),
              "acknowledged,open-linked");
    EXPECT_EQ(columns_of(conn, "entity_fts"),
              (std::vector<std::string>{"entity_id", "name", "short_name", "summary_text"}));
    // The join demands the same rowid and the same id, so a search row stored under another
    // entity's rowid would drop out of the result. A NULL summary would drop out too, since ||
    // makes the whole entry NULL and group_concat skips it; "e:2=" thus shows an empty string.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text(
                  "SELECT group_concat(entity_id || '=' || summary_text, ';') FROM "
                  "(SELECT f.entity_id, f.summary_text FROM entity_fts f JOIN entities e ON e.rowid = f.rowid "
                  "AND e.id = f.entity_id ORDER BY f.entity_id)")),
              "e:1=first purpose;e:2=");
    EXPECT_EQ(recorded_versions(conn), one_to(schema::kSchemaVersion));
}

// Version 10's findings and taint facts come through migration 11 as they were, and from then on
// stay when their entity is deleted.
TEST(MigrationsTest, VersionTenFindingsAndTaintFactsOutliveTheirEntity) {
    quillmark::testing::TempDir dir;
    const auto path = dir / "v10.db";
    make_index(path, 10);
    Connection conn = open_writer(path);
    insert_entity(conn, {"e:1", "alpha", "a", std::nullopt});
    insert_run(conn, "run-1");
    QM_ASSERT_OK(conn.execute_batch(R"SQL(
        INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, related_entities,
                              message, evidence, properties, supports, supported_by, status, brindlet_issue_id,
                              created_at, updated_at)
        VALUES ('f', 't', '1', 'run-1', 'r', 'defect', 'WARN', 'e:1', '[]', 'm', '{}', '{}', '[]', '[]',
                'acknowledged', 'ISSUE-7', 'now', 'now');
        INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, updated_at, sei) VALUES ('e:1', '{"t":1}', 'now', 's');
    )SQL"));
    QM_ASSERT_OK(schema::apply_migrations(conn));
    // Enforcement is switched on first: with it off, SQLite would delete the entity without regard
    // to the other tables, and the rows would stay whatever their definitions say.
    QM_ASSERT_OK(conn.execute_batch("PRAGMA foreign_keys = ON; DELETE FROM entities WHERE id = 'e:1';"));
    // The four columns are joined into one string, which would be NULL if any of them were. It
    // reads f, acknowledged, ISSUE-7 and e:1, so the finding also keeps the id of the deleted
    // entity.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("SELECT id || status || brindlet_issue_id || entity_id FROM findings")),
              "facknowledgedISSUE-7e:1");
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("SELECT entity_id || tarnwick_json || sei FROM tarnwick_taint_facts")),
              "e:1{\"t\":1}s");
    EXPECT_EQ(recorded_versions(conn), one_to(schema::kSchemaVersion));
}

TEST(MigrationsTest, UnrecordedMigrationTenRunsAgainAndIsRecorded) {
    quillmark::testing::TempDir dir;
    make_index(dir / "x.db", schema::kSchemaVersion);
    Connection conn = open_writer(dir / "x.db");
    // Leaves a gap: the versions after 10 are still recorded and user_version is still current.
    // The runner can pass only if it goes by the single rows, not by the highest version, and
    // migration 10 has to cope with a schema that already has its changes.
    QM_ASSERT_OK(conn.execute_batch("DELETE FROM schema_migrations WHERE version = 10;"));
    QM_ASSERT_OK(schema::apply_migrations(conn));
    EXPECT_EQ(recorded_versions(conn), one_to(schema::kSchemaVersion));
}

// user_version is 64 bits wide here so that it can hold the negative case as well as the one above
// the schema version.
struct RefusalCase {
    std::int64_t user_version;
    std::string message;
};

TEST(MigrationsTest, NewerAndOutOfRangeFilesAreRefusedUntouched) {
    const std::vector<RefusalCase> cases = {
        {schema::kSchemaVersion + 1,
         fmt::format("QKRN-INFRA-STORAGE-FUTURE-DB: refusing to open SQLite file with user_version={} (greater than "
                     "current schema version {}); the database was written by a newer Quillmark build",
                     schema::kSchemaVersion + 1, schema::kSchemaVersion)},
        {-1,
         "PRAGMA invariant violated: PRAGMA user_version returned out-of-range value -1; expected 0..=u32::MAX"},
    };
    for (const auto& c : cases) {
        quillmark::testing::TempDir dir;
        const auto path = dir / "x.db";
        { Connection conn = open_writer(path); }
        // Set after the block above has closed its connection, so the bytes read next are the
        // settled state of the file.
        set_pragma(path, "user_version", c.user_version);
        const std::string before = file_bytes(path);
        {
            // Opened for writing, so the refusal has to come from the runner and not from a
            // read-only file. The block closes the connection before the bytes are compared, and
            // anything it wrote would by then be in the file.
            Connection conn = QM_ASSERT_OK(Connection::open(path, OpenMode::ReadWriteCreate));
            auto applied = schema::apply_migrations(conn);
            ASSERT_FALSE(applied.ok());
            EXPECT_EQ(applied.error().message(), c.message);
        }
        EXPECT_EQ(file_bytes(path), before) << c.user_version;
    }
}

TEST(MigrationsTest, TablesWithoutBookkeepingFailMigrationOneAndRollBack) {
    quillmark::testing::TempDir dir;
    Connection conn = open_writer(dir / "x.db");
    // A table with a name that migration 1 creates, but no schema_migrations and user_version 0,
    // so the runner takes the file for a new one and begins at 1.
    QM_ASSERT_OK(conn.execute_batch("CREATE TABLE entities (id TEXT);"));
    auto applied = schema::apply_migrations(conn);
    ASSERT_FALSE(applied.ok());
    const auto* error = find_storage_error(applied.error());
    ASSERT_NE(error, nullptr);
    // The kind of error is checked besides its text, because callers can tell errors apart by
    // type.
    ASSERT_TRUE(error->is<StorageError::Migration>());
    EXPECT_EQ(applied.error().message(), "migration 1 failed: table entities already exists");
    EXPECT_FALSE(conn.in_transaction());
    // Migration 1 has to be undone as a whole; a bookkeeping table left behind would make the file
    // look partly migrated.
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("SELECT count(*) FROM sqlite_master WHERE name = 'schema_migrations'")), 0);
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), 0);
}

TEST(MigrationsTest, ATransactionTheCallerOpenedIsLeftToTheCaller) {
    quillmark::testing::TempDir dir;
    Connection conn = open_writer(dir / "x.db");
    // The caller's transaction holds a table not yet committed, which a rollback by the runner
    // would destroy.
    QM_ASSERT_OK(conn.execute_batch("BEGIN; CREATE TABLE mine (x);"));
    auto applied = schema::apply_migrations(conn);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().message(), "migration 1 failed: cannot start a transaction within a transaction");
    // The runner failed to start a transaction of its own, so it has none to end. Rolling back
    // after every failure would end the caller's instead, and the table counted next would be
    // gone.
    EXPECT_TRUE(conn.in_transaction());
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("SELECT count(*) FROM sqlite_master WHERE name = 'mine'")), 1);
}

TEST(MigrationsTest, StoredVersionOutOfRangeIsAMigrationError) {
    quillmark::testing::TempDir dir;
    make_index(dir / "x.db", schema::kSchemaVersion);
    Connection conn = open_writer(dir / "x.db");
    // 4294967296 is 2^32, one more than an unsigned 32-bit version can hold; SQLite integers have
    // 64 bits, so the table takes it.
    QM_ASSERT_OK(conn.execute_batch("INSERT INTO schema_migrations VALUES (4294967296, 'x', 'now');"));
    auto applied = schema::apply_migrations(conn);
    ASSERT_FALSE(applied.ok());
    // The number 0 belongs to no migration, as they start at 1: the failure comes from reading the
    // recorded versions, not from running one.
    EXPECT_EQ(applied.error().message(), "migration 0 failed: integral value 4294967296 out of range at column 0");
}

} // namespace
} // namespace quillmark::storage
