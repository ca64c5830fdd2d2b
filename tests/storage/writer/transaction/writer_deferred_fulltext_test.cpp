// A run on an empty index writes its entities without the full-text insert trigger and writes
// each batch's full-text rows in one statement before the batch commits: the full-text table it
// leaves is the one a row-by-row run leaves, a reader finds every committed entity by full-text
// search at any moment, and however the run ends, or if it is killed, the trigger is back
// afterwards or at the next open.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "storage/schema/current_index.h"
#include "storage/schema/fulltext_inserts.h"
#include "storage/query/search/entity_search.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing::deferred_fulltext {
namespace {

using namespace writer;

constexpr std::string_view kFullTextRows =
    "SELECT rowid || '|' || entity_id || '|' || name || '|' || short_name || '|' || summary_text FROM entity_fts "
    "ORDER BY rowid";

// Entities without their full-text row, or with one that does not carry their id.
constexpr std::string_view kUnsearchable =
    "SELECT count(*) FROM entities e WHERE NOT EXISTS (SELECT 1 FROM entity_fts f WHERE f.rowid = e.rowid AND "
    "f.entity_id = e.id)";

const std::vector<std::string> kQueries = {"reads", "token*", "f3", "renamed", "writes OR parses", "m"};

std::vector<std::string> matches(Connection& conn, const std::string& query) {
    return text_lines(conn, "SELECT rowid || '|' || entity_id FROM entity_fts WHERE entity_fts MATCH '" + query +
                                "' ORDER BY rank, rowid");
}

std::string insert_trigger(Connection& conn) {
    const auto sql = text_lines(conn, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '" +
                                          std::string(schema::kFullTextInsertTrigger) + "'");
    return sql.empty() ? "" : sql.front();
}

std::string fn(int i) { return "p:function:f" + std::to_string(i); }

cmd::InsertEntity function(int i, const std::string& purpose) {
    auto c = entity_cmd(fn(i), "p:module:m", "core:file:a.py");
    c.entity.summary = R"({"briefing":{"purpose":")" + purpose + R"("}})";
    if (i % 4 == 0) c.tags = {"test"};
    return c;
}

// A file, a module and twelve functions in batches of five; some entities written again, in
// their own batch and in a later one, under another short name or purpose.
void write_project(WriterFixture& w, bool row_by_row) {
    w.ok(begin_cmd("r1"));
    // The first command that is not a row write puts the trigger back: from here on, row by row.
    if (row_by_row) w.ok(cmd::FlushRunBatch{});
    w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
    w.ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
    for (int i = 0; i < 12; ++i) {
        w.ok(function(i, i % 2 ? "reads a token" : "writes the tokens"));
        w.ok(edge_cmd("contains", "p:module:m", fn(i)));
        if (i == 3) w.ok(function(3, "renamed and parses"));
    }
    auto again = function(1, "renamed reader");
    again.entity.short_name = "first";
    w.ok(std::move(again));
    w.ok(commit_cmd("r1"));
}

TEST(WriterDeferredFullText, ARunOnAnEmptyIndexLeavesTheFullTextTableOfARowByRowRun) {
    WriterFixture deferred(5);
    WriterFixture row_by_row(5);
    write_project(deferred, false);
    write_project(row_by_row, true);
    EXPECT_EQ(text_lines(deferred.reader(), std::string(kFullTextRows)),
              text_lines(row_by_row.reader(), std::string(kFullTextRows)));
    EXPECT_EQ(text_lines(deferred.reader(), std::string(kFullTextRows)).size(), 14u);
    for (const std::string& query : kQueries) {
        EXPECT_EQ(matches(deferred.reader(), query), matches(row_by_row.reader(), query)) << query;
        EXPECT_FALSE(matches(deferred.reader(), query).empty()) << query;
    }
    EXPECT_EQ(rows_of_every_table(deferred.reader()), rows_of_every_table(row_by_row.reader()));
    Connection fresh = quillmark::testing::migrated_index(deferred.index_path().parent_path() / "fresh.db");
    EXPECT_EQ(insert_trigger(deferred.reader()), insert_trigger(fresh));
    const std::string triggers = "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name";
    EXPECT_EQ(text_lines(deferred.reader(), triggers), text_lines(fresh, triggers));
}

// Between the batches, with the trigger away, every entity a reader sees is found by full-text
// search; the entities of the open batch are not seen until it commits, with their rows.
TEST(WriterDeferredFullText, AReaderFindsEveryCommittedEntityByFullTextSearch) {
    WriterFixture w(5);
    Connection& reader = w.reader();
    w.ok(begin_cmd("r1"));
    w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
    w.ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
    std::int64_t seen = 0;
    for (int i = 0; i < 12; ++i) {
        auto c = function(i, "reads a token");
        c.entity.parent_id.reset();
        w.ok(std::move(c));
        const std::int64_t functions = w.count("SELECT count(*) FROM entities WHERE kind = 'function'");
        EXPECT_EQ(w.count(std::string(kUnsearchable)), 0) << i;
        EXPECT_EQ(w.count("SELECT count(*) FROM entity_fts WHERE entity_fts MATCH 'token'"), functions) << i;
        // The readers' own search, which ranks the full-text hits first, finds each of them.
        const auto found = QM_ASSERT_OK(query::search_entities(reader, "token", query::kSearchMaxPage, 0, "function"));
        EXPECT_EQ(static_cast<std::int64_t>(found.size()), functions) << i;
        EXPECT_GE(functions, seen);
        seen = functions;
        // The drop is committed with the first batch.
        if (seen > 0) { EXPECT_EQ(insert_trigger(reader), "") << i; }
    }
    // Fourteen commands in batches of five: the first eight functions are committed.
    EXPECT_EQ(seen, 8);
    w.ok(commit_cmd("r1"));
    EXPECT_EQ(w.count("SELECT count(*) FROM entity_fts WHERE entity_fts MATCH 'token'"), 12);
}

// Whatever ends the run's row phase or the run itself, the trigger is back and every entity has
// its full-text row; entities written after a batch that rolled back the trigger's return are
// searchable too.
TEST(WriterDeferredFullText, EveryEndOfTheRowPhaseLeavesTheTriggerBack) {
    struct Case {
        const char* name;
        std::function<void(WriterFixture&)> end;
    };
    const std::vector<Case> cases = {
        {"row phase ends", [](WriterFixture& w) { w.ok(cmd::FlushRunBatch{}); }},
        {"run committed", [](WriterFixture& w) { w.ok(commit_cmd("r1")); }},
        {"run failed", [](WriterFixture& w) { w.ok(cmd::FailRun{"r1", "2026-01-01T01:00:00.000Z", "given up"}); }},
        {"senders gone", [](WriterFixture& w) { w.stop_writer(); }},
        {"commit refused",
         [](WriterFixture& w) {
             // A declared parent without its contains edge fails the commit's integrity check.
             w.ok(function(99, "orphan"));
             EXPECT_NE(outcome_text(w.sender().request(commit_cmd("r1"))), "ok");
         }},
        {"flush refused, then more rows",
         [](WriterFixture& w) {
             w.ok(function(99, "orphan"));
             EXPECT_NE(outcome_text(w.sender().request(cmd::FlushRunBatch{})), "ok");
             for (int i = 20; i < 27; ++i) {
                 w.ok(function(i, "late token"));
                 w.ok(edge_cmd("contains", "p:module:m", fn(i)));
             }
             w.ok(commit_cmd("r1"));
             EXPECT_EQ(w.count("SELECT count(*) FROM entity_fts WHERE entity_fts MATCH 'late'"), 7);
         }},
    };
    for (const Case& c : cases) {
        WriterFixture w(5);
        w.ok(begin_cmd("r1"));
        w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
        w.ok(entity_cmd("p:module:m", std::nullopt, "core:file:a.py"));
        for (int i = 0; i < 6; ++i) {
            w.ok(function(i, "reads a token"));
            w.ok(edge_cmd("contains", "p:module:m", fn(i)));
        }
        // The fifteenth command: each case starts on an empty batch.
        w.ok(entity_cmd("p:module:n", std::nullopt, "core:file:a.py"));
        ASSERT_EQ(insert_trigger(w.reader()), "") << c.name;
        c.end(w);
        Connection fresh = quillmark::testing::migrated_index(w.index_path().parent_path() / "fresh.db");
        EXPECT_EQ(insert_trigger(w.reader()), insert_trigger(fresh)) << c.name;
        EXPECT_EQ(w.count(std::string(kUnsearchable)), 0) << c.name;
        EXPECT_GT(w.count("SELECT count(*) FROM entities"), 0) << c.name;
    }
}

// The rows written in the trigger's stead are the trigger's, with entities written again,
// deleted, and rowids taken again inside the batch, noted in any order and more than once;
// a noted entity that already has its row keeps one.
TEST(WriterDeferredFullText, RowsWrittenInTheTriggersSteadAreTheTriggers) {
    quillmark::testing::TempDir dir;
    Connection with_trigger = quillmark::testing::migrated_index(dir / "trigger.db");
    Connection without = quillmark::testing::migrated_index(dir / "without.db");
    for (Connection* conn : {&with_trigger, &without})
        insert_entity(*conn, {"p:function:kept", "kept", "kept", R"({"briefing":{"purpose":"stays put"}})"});
    ASSERT_TRUE(QM_ASSERT_OK(schema::drop_fulltext_insert_trigger(without)).has_value());
    EXPECT_FALSE(QM_ASSERT_OK(schema::drop_fulltext_insert_trigger(without)).has_value());

    std::vector<std::int64_t> noted;
    const std::vector<std::function<void(Connection&)>> steps = {
        [](Connection& conn) { upsert_entity(conn, {"p:function:kept", "kept", "renamed", std::nullopt}); },
        [](Connection& conn) { insert_entity(conn, {"p:function:b", "b", "b", R"({"briefing":{"purpose":"bee"}})"}); },
        [](Connection& conn) { upsert_entity(conn, {"p:function:b", "b", "bee", R"({"briefing":{"purpose":"be"}})"}); },
        [](Connection& conn) { QM_ASSERT_OK(conn.execute_batch("DELETE FROM entities WHERE id = 'p:function:b'")); },
        // The deleted entity's rowid was the largest: the next insert takes it again.
        [](Connection& conn) { insert_entity(conn, {"p:function:c", "c", "c", std::nullopt}); },
        [](Connection& conn) { insert_entity(conn, {"p:function:d", "d", "d", R"({"summary":"no briefing"})"}); },
        [](Connection& conn) { insert_entity(conn, {"p:function:e", "e", "e", std::nullopt}); },
        [](Connection& conn) { QM_ASSERT_OK(conn.execute_batch("DELETE FROM entities WHERE id = 'p:function:d'")); },
    };
    QM_ASSERT_OK(with_trigger.execute_batch("BEGIN"));
    QM_ASSERT_OK(without.execute_batch("BEGIN"));
    for (const auto& step : steps) {
        step(with_trigger);
        sqlite3_set_last_insert_rowid(without.raw(), 0);
        step(without);
        if (without.last_insert_rowid() != 0) noted.push_back(without.last_insert_rowid());
    }
    noted.push_back(QM_ASSERT_OK(without.query_int64("SELECT rowid FROM entities WHERE id = 'p:function:kept'")));
    std::reverse(noted.begin(), noted.end());
    QM_ASSERT_OK(schema::write_fulltext_rows(without, noted));
    QM_ASSERT_OK(with_trigger.execute_batch("COMMIT"));
    QM_ASSERT_OK(without.execute_batch("COMMIT"));

    const auto expected = text_lines(with_trigger, std::string(kFullTextRows));
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_EQ(text_lines(without, std::string(kFullTextRows)), expected);
    for (const char* query : {"renamed", "c", "e", "stays", "bee", "kept"})
        EXPECT_EQ(matches(without, query), matches(with_trigger, query)) << query;
}

// A process killed with the trigger away leaves the file without it (and, had it died between a
// batch's rows and their full-text rows, without those); the next open puts back both.
TEST(WriterDeferredFullText, TheNextOpenPutsBackWhatAKilledRunLeftAway) {
    quillmark::testing::TempDir dir;
    const auto path = dir / "index.db";
    std::string trigger;
    {
        Connection conn = quillmark::testing::migrated_index(path);
        trigger = insert_trigger(conn);
        insert_entity(conn, {"p:function:a", "a", "a", R"({"briefing":{"purpose":"reads"}})"});
        ASSERT_TRUE(QM_ASSERT_OK(schema::drop_fulltext_insert_trigger(conn)).has_value());
        insert_entity(conn, {"p:function:b", "b", "b", R"({"briefing":{"purpose":"reads"}})"});
        insert_entity(conn, {"p:function:c", "c", "c", std::nullopt});
        std::vector<std::int64_t> first = {QM_ASSERT_OK(conn.query_int64("SELECT max(rowid) FROM entities")) - 1};
        QM_ASSERT_OK(schema::write_fulltext_rows(conn, first));
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64(std::string(kUnsearchable))), 1);
    }
    Connection reopened = QM_ASSERT_OK(schema::open_current_index(path, "open"));
    EXPECT_EQ(insert_trigger(reopened), trigger);
    EXPECT_EQ(QM_ASSERT_OK(reopened.query_int64(std::string(kUnsearchable))), 0);
    EXPECT_EQ(matches(reopened, "reads").size(), 2u);
    insert_entity(reopened, {"p:function:d", "d", "d", std::nullopt});
    EXPECT_EQ(QM_ASSERT_OK(reopened.query_int64(std::string(kUnsearchable))), 0);
    // An open that finds the trigger there leaves the file alone.
    const auto before = schema_objects(reopened);
    Connection again = QM_ASSERT_OK(schema::open_current_index(path, "open"));
    EXPECT_EQ(schema_objects(again), before);
}

} // namespace
} // namespace quillmark::storage::testing::deferred_fulltext
