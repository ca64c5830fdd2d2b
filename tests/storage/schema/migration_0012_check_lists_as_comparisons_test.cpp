// Migration 12: a version-11 index keeps its rows and indexes and gets its CHECK lists as
// comparisons, which accept and refuse what the lists did; an index whose definitions it cannot
// rewrite, or whose rows fail the rewritten checks, is left at version 11.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "storage/schema/migrate.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using namespace testing;

// One CHECK clause before and after the migration. Both texts must match the stored definition
// character for character, since the test finds one and puts the other in its place.
struct Rewrite {
    std::string table;
    std::string list;
    std::string comparisons;
};

// Seven clauses over five tables: findings has three, and its status list differs from those of
// runs and sei_bindings, so a clause is identified by table and text together.
const std::vector<Rewrite>& rewrites() {
    static const std::vector<Rewrite> all = {
        {"edges", "CHECK (confidence IN ('resolved', 'ambiguous', 'inferred'))",
         "CHECK (confidence = 'resolved' OR confidence = 'ambiguous' OR confidence = 'inferred')"},
        {"findings", "CHECK (kind IN ('defect', 'fact', 'classification', 'metric', 'suggestion'))",
         "CHECK (kind = 'defect' OR kind = 'fact' OR kind = 'classification' OR kind = 'metric' OR "
         "kind = 'suggestion')"},
        {"findings", "CHECK (severity IN ('INFO', 'WARN', 'ERROR', 'CRITICAL', 'NONE'))",
         "CHECK (severity = 'INFO' OR severity = 'WARN' OR severity = 'ERROR' OR severity = 'CRITICAL' OR "
         "severity = 'NONE')"},
        {"findings", "CHECK (status IN ('open', 'acknowledged', 'suppressed', 'promoted_to_issue'))",
         "CHECK (status = 'open' OR status = 'acknowledged' OR status = 'suppressed' OR "
         "status = 'promoted_to_issue')"},
        {"runs", "CHECK (status IN ('running', 'skipped_no_plugins', 'completed', 'failed'))",
         "CHECK (status = 'running' OR status = 'skipped_no_plugins' OR status = 'completed' OR "
         "status = 'failed')"},
        {"sei_bindings", "CHECK (status IN ('alive', 'orphaned', 'superseded'))",
         "CHECK (status = 'alive' OR status = 'orphaned' OR status = 'superseded')"},
        {"sei_lineage", "CHECK (event IN ('born', 'locator_changed', 'moved', 'orphaned', 'superseded'))",
         "CHECK (event = 'born' OR event = 'locator_changed' OR event = 'moved' OR event = 'orphaned' OR "
         "event = 'superseded')"},
    };
    return all;
}

// Returns the CREATE TABLE text as SQLite stores it, which is what the migration changes. The
// expectation names the table if there is no such row.
std::string table_sql(Connection& conn, const std::string& table) {
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1"));
    QM_ASSERT_OK(stmt.bind_all(table));
    EXPECT_TRUE(QM_ASSERT_OK(stmt.step())) << table;
    return QM_ASSERT_OK(stmt.column_text(0));
}

// How many temporary b-trees the statement's program opens.
int ephemeral_tables(Connection& conn, const std::string& sql) {
    // EXPLAIN lists the program one instruction per row, with the opcode name in column 1, and
    // doesn't run it, so an INSERT passed in here adds nothing.
    auto stmt = QM_ASSERT_OK(conn.prepare("EXPLAIN " + sql));
    int opened = 0;
    while (QM_ASSERT_OK(stmt.step())) opened += QM_ASSERT_OK(stmt.column_text(1)) == "OpenEphemeral";
    return opened;
}

// Rows of every table the migration rewrites, each list value among them at least once.
constexpr const char* kRowsOfEveryList = R"SQL(
    INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at)
    VALUES ('a', 'p', 'function', 'a', 'a', '{}', 'now', 'now'), ('b', 'p', 'function', 'b', 'b', '{}', 'now', 'now');
    INSERT INTO edges (kind, from_id, to_id, confidence)
    VALUES ('calls', 'a', 'b', 'resolved'), ('calls', 'b', 'a', 'ambiguous'), ('uses', 'a', 'b', 'inferred');
    INSERT INTO runs (id, started_at, config, stats, status, owner_pid)
    VALUES ('r1', 'now', '{}', '{}', 'running', 7), ('r2', 'now', '{}', '{}', 'skipped_no_plugins', NULL),
           ('r3', 'now', '{}', '{}', 'completed', NULL), ('r4', 'now', '{}', '{}', 'failed', NULL);
    INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, related_entities,
                          message, evidence, properties, supports, supported_by, status, created_at, updated_at)
    VALUES ('f1', 't', '1', 'r1', 'x', 'defect', 'INFO', 'a', '[]', 'm', '{}', '{}', '[]', '[]', 'open', 'n', 'n'),
           ('f2', 't', '1', 'r1', 'x', 'fact', 'WARN', 'a', '[]', 'm', '{}', '{}', '[]', '[]', 'acknowledged', 'n', 'n'),
           ('f3', 't', '1', 'r3', 'x', 'classification', 'ERROR', 'b', '[]', 'm', '{}', '{}', '[]', '[]',
            'suppressed', 'n', 'n'),
           ('f4', 't', '1', 'r3', 'x', 'metric', 'CRITICAL', 'b', '[]', 'm', '{}', '{}', '[]', '[]',
            'promoted_to_issue', 'n', 'n'),
           ('f5', 't', '1', 'r3', 'x', 'suggestion', 'NONE', 'gone', '[]', 'm', '{}', '{}', '[]', '[]', 'open', 'n',
            'n');
    INSERT INTO sei_bindings VALUES ('s1', 'a', 'h', NULL, 'alive', 'r1', 'r1', 'now'),
                                    ('s2', 'b', 'h', NULL, 'orphaned', 'r1', 'r3', 'now'),
                                    ('s3', NULL, 'h', NULL, 'superseded', 'r1', 'r3', 'now');
    INSERT INTO sei_lineage (sei, event, old_locator, new_locator, run_id, recorded_at)
    VALUES ('s1', 'born', NULL, 'a', 'r1', 'now'), ('s1', 'locator_changed', 'a', 'a2', 'r1', 'now'),
           ('s1', 'moved', 'a2', 'a', 'r1', 'now'), ('s2', 'orphaned', 'b', NULL, 'r3', 'now'),
           ('s3', 'superseded', NULL, NULL, 'r3', 'now');
)SQL";

// The migration adds its own row to schema_migrations, so that table differs before and after by
// design; dropping its lines leaves the rows that have to be equal. Works on a copy, so the
// caller's list keeps its lines.
std::vector<std::string> without_bookkeeping(std::vector<std::string> rows) {
    std::erase_if(rows, [](const std::string& row) { return row.starts_with("schema_migrations|"); });
    return rows;
}

std::vector<std::string> indexes_and_triggers(Connection& conn) {
    // Indexes SQLite makes itself for UNIQUE or PRIMARY KEY have a NULL sql, and joining NULL with
    // || would make the whole line NULL; ifnull keeps them as name only. Ordering by type and name
    // makes the result independent of the order in which the objects were created.
    return text_lines(conn, "SELECT type || ' ' || name || ': ' || ifnull(sql, '') FROM sqlite_schema "
                            "WHERE type NOT IN ('table', 'view') ORDER BY type, name");
}

TEST(MigrationTwelve, AVersionElevenIndexKeepsItsRowsAndIndexesAndGetsComparisons) {
    quillmark::testing::TempDir dir;
    make_index(dir / "v11.db", 11);
    Connection conn = open_writer(dir / "v11.db");
    QM_ASSERT_OK(conn.execute_batch(kRowsOfEveryList));
    // Taken before the migration, like indexes and the definitions below, as the state that must
    // come through.
    const auto rows = rows_of_every_table(conn);
    const auto indexes = indexes_and_triggers(conn);
    std::map<std::string, std::string> expected_sql;
    // findings comes up three times here, but emplace keeps the first entry, so each table has one
    // starting text.
    for (const Rewrite& r : rewrites()) expected_sql.emplace(r.table, table_sql(conn, r.table));
    for (const Rewrite& r : rewrites()) {
        // A reference into the map, so the changes add up: the second and third clauses of
        // findings are replaced in text that already holds the earlier ones.
        std::string& sql = expected_sql[r.table];
        const auto at = sql.find(r.list);
        // Shows that version 11 really holds the list. It also has to stop the test, as replace
        // throws when given npos for a position.
        ASSERT_NE(at, std::string::npos) << r.table << ": " << r.list;
        sql.replace(at, r.list.size(), r.comparisons);
    }

    QM_ASSERT_OK(schema::apply_migrations_through(conn, 12));
    // The connection that migrated goes on deleting entities after another one changed the schema.
    {
        Connection other = open_writer(dir / "v11.db");
        // Dropping and creating an index changes the schema in the file, so the migrating
        // connection must read all definitions again before its next statement. The index comes
        // back under its own name, which lets the comparisons of indexes further down still hold.
        QM_ASSERT_OK(other.execute_batch("DROP INDEX ix_edges_kind; CREATE INDEX ix_edges_kind ON edges(kind);"));
    }
    // No entity has this id, so the rows stay as they were. What counts is that the statement
    // compiles against the definitions just read from the file and runs.
    QM_ASSERT_OK(conn.execute_batch("DELETE FROM entities WHERE id = 'none';"));

    // The version is kept twice, as the last row of schema_migrations and in the file header; both
    // have to move to 12.
    EXPECT_EQ(recorded_versions(conn).back(), 12);
    EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), 12);
    EXPECT_EQ(without_bookkeeping(rows_of_every_table(conn)), without_bookkeeping(rows));
    EXPECT_EQ(indexes_and_triggers(conn), indexes);
    // Compares the whole definition, so a change anywhere outside the replaced clauses shows as
    // well.
    for (const auto& [table, sql] : expected_sql) EXPECT_EQ(table_sql(conn, table), sql);
    EXPECT_EQ(QM_ASSERT_OK(conn.query_text("PRAGMA integrity_check")), "ok");
    // The connection that migrated writes with the new definitions at once: a row checked
    // builds no temporary b-tree of a list.
    EXPECT_EQ(ephemeral_tables(conn, "INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('c', 'a', 'b', "
                                     "'resolved')"),
              0);

    make_index(dir / "fresh.db", 12);
    // An index built directly at version 12 must have the same objects as the one that came from
    // version 11 with rows in it.
    Connection fresh = open_writer(dir / "fresh.db");
    EXPECT_EQ(schema_objects(conn), schema_objects(fresh));
}

// One value offered to one column; accepted is the verdict expected at version 11 and at version
// 12 alike.
struct ValueCase {
    std::string insert; // ?1 is the value
    std::string value;
    bool accepted;
};

// Each column whose list became comparisons, before and after: the same verdict on every case.
TEST(MigrationTwelve, TheComparisonsAcceptAndRefuseWhatTheListsDid) {
    // Builds an insert into findings from three SQL fragments, of which the caller makes one ?1
    // and the other two quoted, valid literals, so only the column under test can be refused. The
    // doubled braces come out of fmt as a plain {}.
    const auto finding = [](const char* kind, const char* severity, const char* status) {
        return fmt::format("INSERT INTO findings (id, tool, tool_version, run_id, rule_id, kind, severity, entity_id, "
                           "related_entities, message, evidence, properties, supports, supported_by, status, "
                           "created_at, updated_at) VALUES ('f', 't', '1', 'r', 'x', {}, {}, 'a', '[]', 'm', '{{}}', "
                           "'{{}}', '[]', '[]', {}, 'n', 'n')",
                           kind, severity, status);
    };
    const std::string edge = "INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('calls', 'a', 'b', ?1)";
    const std::string kind = finding("?1", "'INFO'", "'open'");
    const std::string severity = finding("'fact'", "?1", "'open'");
    const std::string status = finding("'fact'", "'INFO'", "?1");
    // Uses the id r2 because the set-up below already has a run r.
    const std::string run = "INSERT INTO runs (id, started_at, config, stats, status) VALUES ('r2', 'n', '{}', '{}', ?1)";
    // Names no columns, so the values go by position; the status is the fifth.
    const std::string binding = "INSERT INTO sei_bindings VALUES ('s', NULL, NULL, NULL, ?1, 'r', 'r', 'n')";
    const std::string lineage = "INSERT INTO sei_lineage (sei, event, run_id, recorded_at) VALUES ('s', ?1, 'r', 'n')";
    // Each column gets a value from its list and one that nearly is or isn't in it: other case, a
    // letter more, a trailing space, an empty string. SQLite compares text byte by byte by
    // default, so 'Resolved' is not 'resolved' in a list or in a comparison.
    const std::vector<ValueCase> cases = {
        {edge, "ambiguous", true},          {edge, "Resolved", false},
        {kind, "suggestion", true},         {kind, "defects", false},
        {severity, "CRITICAL", true},       {severity, "warn", false},
        {status, "promoted_to_issue", true}, {status, "closed", false},
        {run, "skipped_no_plugins", true},  {run, "", false},
        {binding, "superseded", true},      {binding, "alive ", false},
        {lineage, "locator_changed", true}, {lineage, "renamed", false},
    };
    quillmark::testing::TempDir dir;
    for (const std::uint32_t version : {11u, 12u}) {
        const auto path = dir / fmt::format("v{}.db", version);
        make_index(path, version);
        Connection conn = open_writer(path);
        // Puts in the rows the cases refer to by id: entities a and b and run r.
        QM_ASSERT_OK(conn.execute_batch(
            "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) "
            "VALUES ('a', 'p', 'f', 'a', 'a', '{}', 'n', 'n'), ('b', 'p', 'f', 'b', 'b', '{}', 'n', 'n');"
            "INSERT INTO runs (id, started_at, config, stats, status) VALUES ('r', 'n', '{}', '{}', 'completed');"));
        for (const ValueCase& c : cases) {
            // Every case starts from the same rows. Without this, the accepted findings, which all
            // use the id f, would meet the rows of earlier cases.
            QM_ASSERT_OK(conn.execute_batch("SAVEPOINT value_case;"));
            auto stmt = QM_ASSERT_OK(conn.prepare(c.insert));
            QM_ASSERT_OK(stmt.bind_all(c.value));
            // Not wrapped in an assertion, since a failure is the expected outcome for half of the
            // cases.
            auto inserted = stmt.execute();
            EXPECT_EQ(inserted.ok(), c.accepted) << "version " << version << ": " << c.insert << " with " << c.value;
            if (!inserted.ok()) {
                // Every broken constraint has the same primary code in SQLite; the extended one
                // tells a CHECK from a key, a NOT NULL or a foreign key, so a refusal for another
                // reason doesn't pass.
                EXPECT_EQ(sqlite_failure_of(inserted.error()).value().extended_code, SQLITE_CONSTRAINT_CHECK)
                    << c.value;
            }
            // ROLLBACK TO undoes the insert but leaves the savepoint open, and RELEASE then
            // removes it; otherwise one more would be left nested after each case.
            QM_ASSERT_OK(conn.execute_batch("ROLLBACK TO value_case; RELEASE value_case;"));
        }
    }
}

// Pairs a way to spoil the index with the exact error expected from migrating it.
struct RefusedIndex {
    std::string damage; // run on the version-11 index before the migration
    std::string message;
};

// The definitions are rewritten one after another; one the migration cannot rewrite, or rows that
// fail the rewritten checks, leave every definition as it was and the index at version 11.
TEST(MigrationTwelve, AnIndexItCannotRewriteIsLeftAtVersionEleven) {
    // The first case edits the stored definition, taking 'moved' out of the list, so the text to
    // replace is no longer found. The second smuggles in the confidence 'guessed' with checks
    // switched off, so the definition can be rewritten but a row then fails it.
    const std::vector<RefusedIndex> cases = {
        {"PRAGMA writable_schema = ON;"
         "UPDATE sqlite_schema SET sql = replace(sql, '''moved'', ', '') WHERE name = 'sei_lineage';"
         "PRAGMA writable_schema = OFF;",
         "migration 12 failed: the definition of table sei_lineage does not hold CHECK (event IN ('born', "
         "'locator_changed', 'moved', 'orphaned', 'superseded'))"},
        {"INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) "
         "VALUES ('a', 'p', 'f', 'a', 'a', '{}', 'n', 'n');"
         "PRAGMA ignore_check_constraints = ON;"
         "INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('calls', 'a', 'a', 'guessed');"
         "PRAGMA ignore_check_constraints = OFF;",
         "migration 12 failed: table edges fails its check after the rewrite: CHECK constraint failed in edges"},
    };
    for (const RefusedIndex& c : cases) {
        quillmark::testing::TempDir dir;
        make_index(dir / "v11.db", 11);
        {
            Connection damaged = open_writer(dir / "v11.db");
            QM_ASSERT_OK(damaged.execute_batch(c.damage));
        }
        Connection conn = open_writer(dir / "v11.db");
        // Includes the damage, so the test asks for the index exactly as it was found, not for a
        // repaired one.
        const auto before = schema_objects(conn);

        auto applied = schema::apply_migrations(conn);
        ASSERT_FALSE(applied.ok()) << c.damage;
        EXPECT_EQ(applied.error().message(), c.message);
        EXPECT_FALSE(conn.in_transaction());
        // If this stayed on after the failure, later SQL on the same connection could change
        // sqlite_schema directly.
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA writable_schema")), 0);
        // Neither the header nor the bookkeeping table may claim version 12 when the rewrite was
        // undone.
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("PRAGMA user_version")), 11);
        EXPECT_EQ(recorded_versions(conn).back(), 11);
        EXPECT_EQ(schema_objects(conn), before) << c.message;
    }
}

} // namespace
} // namespace quillmark::storage
