// The entity search index follows the file: writes through the writer, deletes, files brought
// up from older layouts and other connections never make a search answer from an old state,
// and the index never writes to the file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "entity_search_reference.h"
#include "storage/support/statement_texts.h"
#include "storage/schema/migrate.h"
#include "storage/schema/migrations.h"
#include "storage/support/query_fixture.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// The second entry is a page of three rows from position two, and "ab" and "v" are shorter than
// three bytes. Tests count scans against this list: two rounds over its seven entries make 14
// searches.
const std::vector<Query> kQueries = {{"vault"}, {"Vault", 3, 2}, {"secret"}, {"ab"}, {"v"}, {"renamed"}, {"t.vau"}};

// Searches every query twice, as a pager would, and holds each answer to the plain scan's;
// returns how many searches scanned every row.
int expect_plain_answers(Connection& conn, const std::string& when) {
    int scanned = 0;
    for (int round = 0; round < 2; ++round)
        for (const Query& q : kQueries) {
            // The watch starts anew for each search, and its count is read before reference()
            // runs, since reference() scans the rows on this same connection and its statements
            // must not be counted as the search's.
            StatementTexts texts(conn);
            const std::string found = outcome(search_entities(conn, q.pattern, q.limit, q.cursor, q.kind));
            scanned += texts.containing(kSubstringScan);
            EXPECT_EQ(found, outcome(reference(conn, q))) << when << ", pattern " << q.pattern;
        }
    return scanned;
}

// `doc` goes into the JSON unescaped, so it must hold no quote or backslash. The path is the one
// the briefing commands below name, which ties these rows to them.
writer::cmd::InsertEntity vault(const std::string& id, const std::string& doc) {
    auto c = entity_cmd(id);
    c.entity.source_file_path = "a.py";
    c.entity.properties = fmt::format(R"({{"docstring":"{}"}})", doc);
    return c;
}

TEST(EntitySearchFreshnessTest, WritesThroughTheWriterAreSeenByTheNextSearch) {
    WriterFixture w;
    Connection& reader = w.reader();
    // The run r1 stays open until the "the run's commit" step, so the rows written here are
    // flushed before the reader's index is prepared.
    w.ok(begin_cmd("r1"));
    for (int i = 0; i < 12; ++i) w.ok(vault(fmt::format("p:function:vault{:02}", i), "opens a vault"));
    w.ok(writer::cmd::FlushRunBatch{});
    // A true result means the index is ready for the file's present state, which is why the next
    // line allows no scan at all.
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(reader)));
    EXPECT_EQ(expect_plain_answers(reader, "after the first rows"), 0);

    // The steps run in this order on one file, each on the state the earlier ones left: the
    // upserts rewrite rows of the loop above, and the delete removes one of them. The upsert to
    // the same values is still expected to cost one scan, so the index is held to notice the write
    // and not a difference in the text.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"an insert", [&] { w.ok(vault("p:function:a_new_vault", "fresh")); }},
        {"an upsert renaming", [&] {
             // The id keeps "vault" while the name no longer has to, so after this step the row
             // must be found by the pattern "vault" through its id and by "renamed" through its
             // name.
             auto c = vault("p:function:vault03", "the secret vault");
             c.entity.name = "renamed";
             w.ok(std::move(c));
         }},
        {"an upsert to the same values", [&] { w.ok(vault("p:function:vault04", "opens a vault")); }},
        {"a briefing block", [&] { w.ok(writer::cmd::ReconcileBriefingBlockForSourceFile{"a.py", "secret found"}); }},
        {"a briefing unblock", [&] { w.ok(writer::cmd::ReconcileBriefingBlockForSourceFile{"a.py", std::nullopt}); }},
        {"the run's commit", [&] { w.ok(commit_cmd("r1")); }},
        {"a delete", [&] { QM_ASSERT_OK(reader.execute_batch("DELETE FROM entities WHERE id = 'p:function:vault00'")); }},
    };
    bool running = true;
    for (const auto& [what, change] : changes) {
        change();
        // This is updated after the change and before the flush, so that no flush is sent once the
        // run has been committed. The delete that follows goes straight through the reader's
        // connection and needs none.
        running = running && what != "the run's commit";
        if (running) w.ok(writer::cmd::FlushRunBatch{});
        // The first search after a change of entities scans and notes the new state; the
        // second, finding it unchanged, builds the index the others use. The run's commit
        // changes no entity row, and the index stays.
        EXPECT_EQ(expect_plain_answers(reader, "after " + what), what == "the run's commit" ? 0 : 1) << what;
    }
}

TEST(EntitySearchFreshnessTest, ConnectionsToOneFileShareItsIndex) {
    QueryIndex index;
    index.entities({{.id = "p:function:vault", .name = "vault"}, {.id = "p:function:ab", .name = "ab"}});
    // Only the first connection prepares the index. The second never does, so its zero scans show
    // that it answers from the index the first one made.
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    Connection other = open_writer(index.dir() / "quillmark.db");
    EXPECT_EQ(expect_plain_answers(other, "on a second connection"), 0);

    // A commit of one connection outdates the index for the other at once.
    index.entity({.id = "p:function:vault2", .name = "second vault"});
    // One scan out of 14 searches: the first finds a state the index does not cover and scans, the
    // second finds the same state again and builds, and the other twelve use the new index.
    EXPECT_EQ(expect_plain_answers(other, "after the other's commit"), 1);
}

TEST(EntitySearchFreshnessTest, ConnectionsOnSeveralThreadsBuildAndShareOneIndex) {
    QueryIndex index;
    for (int i = 0; i < 300; ++i)
        index.entity({.id = fmt::format("p:function:vault{:03}", i), .name = i % 2 ? "vault keeper" : "ab",
                      .properties = i % 3 ? "{}" : R"({"docstring":"a secret vault"})"});
    // The expected answers are computed before any thread starts. Nothing writes to the file
    // afterwards, so they stay right for all 280 searches (4 threads, 10 rounds, 7 queries). No
    // index is prepared here, which leaves the building to the racing threads.
    std::vector<std::string> expected;
    for (const Query& q : kQueries) expected.push_back(outcome(reference(index.conn(), q)));
    std::vector<std::string> mismatches[4];
    std::vector<std::thread> threads;
    // Each thread appends to its own vector, so no lock is needed. Capturing `found` by reference
    // binds to the array element, not to the loop variable, and so outlives the iteration.
    for (auto& found : mismatches)
        threads.emplace_back([&index, &expected, &found] {
            Connection conn = open_writer(index.dir() / "quillmark.db");
            for (int round = 0; round < 10; ++round)
                for (std::size_t q = 0; q < kQueries.size(); ++q) {
                    const Query& query = kQueries[q];
                    const auto text = outcome(search_entities(conn, query.pattern, query.limit, query.cursor, query.kind));
                    if (text != expected[q]) found.push_back(query.pattern + ": " + text);
                }
        });
    for (auto& thread : threads) thread.join();
    // The streamed front() is evaluated only when the expectation fails, that is, when the vector
    // has an element.
    for (const auto& found : mismatches) EXPECT_TRUE(found.empty()) << found.front();
}

TEST(EntitySearchFreshnessTest, UncommittedRowsOfTheSearchingConnectionAreFound) {
    QueryIndex index;
    index.entities({{.id = "p:function:vault", .name = "vault"}});
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    // The pending row is visible to this connection alone, and the index prepared above does not
    // hold it. Answering from that index would miss the row.
    QM_ASSERT_OK(index.conn().execute_batch("BEGIN"));
    index.entity({.id = "p:function:vault_pending", .name = "pending vault"});
    // All 14 searches scan: seeing the same state a second time does not lead to a build while the
    // transaction is open. Preparing then reports false and not an error.
    EXPECT_EQ(expect_plain_answers(index.conn(), "inside a write transaction"), 2 * static_cast<int>(kQueries.size()));
    EXPECT_FALSE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    QM_ASSERT_OK(index.conn().execute_batch("COMMIT"));
}

TEST(EntitySearchFreshnessTest, AFileBroughtUpFromAnOlderLayoutIsIndexedWhole) {
    quillmark::testing::TempDir dir;
    const auto path = dir / "quillmark.db";
    make_index(path, 8);
    Connection conn = open_writer(path);
    // Both rows are written before the migrations run, so the index must pick up what the
    // migrations carried over. The second row is blocked from briefing: the scan skips its
    // docstring, so "a Vault" there must not make it a match, while "secret" still finds it
    // through its id.
    insert_entity(conn, {.id = "p:function:vault_old", .name = "old vault", .short_name = "ab"});
    insert_entity(conn, {.id = "p:function:secret_old", .name = "x", .short_name = "x",
                         .properties = R"({"docstring":"a Vault","briefing_blocked":"yes"})"});
    QM_ASSERT_OK(schema::apply_migrations(conn));
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(conn)));
    EXPECT_EQ(expect_plain_answers(conn, "after the upgrade"), 0);
}

TEST(EntitySearchFreshnessTest, SearchingLeavesTheFileAsItWas) {
    QueryIndex index;
    index.entities({{.id = "p:function:vault", .name = "vault"}});
    const auto objects = schema_objects(index.conn());
    // total_changes() counts rows inserted, updated or deleted on this connection but not schema
    // statements, so the list of schema objects is compared as well.
    const auto changes = QM_ASSERT_OK(index.conn().query_int64("SELECT total_changes()"));
    ASSERT_TRUE(QM_ASSERT_OK(prepare_entity_search(index.conn())));
    expect_plain_answers(index.conn(), "while looking for writes");
    EXPECT_EQ(schema_objects(index.conn()), objects);
    EXPECT_EQ(QM_ASSERT_OK(index.conn().query_int64("SELECT total_changes()")), changes);
    EXPECT_EQ(QM_ASSERT_OK(index.conn().query_int64("PRAGMA user_version")), schema::kSchemaVersion);
    EXPECT_FALSE(index.conn().in_transaction());
}

} // namespace
} // namespace quillmark::storage::query
