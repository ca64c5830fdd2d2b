// The full-text rows follow every insert, upsert, update and delete of an entity, each row keyed
// by its entity's rowid.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "storage/schema/migrate.h"
#include "storage/support/index_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::storage {
namespace {

using namespace testing;

// Entities whose search row is missing, mis-keyed or stale, plus search rows without an entity.
std::int64_t inconsistent_rows(Connection& conn) {
    // The left join keeps entities that have no search row. IS NOT treats NULL as an ordinary
    // value, whereas <> would give NULL and hide a difference between NULL and text. An entity
    // without a purpose is expected to have an empty summary_text, hence the COALESCE.
    const std::int64_t stale = QM_ASSERT_OK(conn.query_int64(R"SQL(
        SELECT count(*) FROM entities e LEFT JOIN entity_fts f ON f.rowid = e.rowid
        WHERE f.rowid IS NULL OR f.entity_id IS NOT e.id OR f.name IS NOT e.name
           OR f.short_name IS NOT e.short_name
           OR f.summary_text IS NOT COALESCE(json_extract(e.summary, '$.briefing.purpose'), ''))SQL"));
    // Counted separately because the query above starts from entities and cannot see a search row
    // that has none.
    const std::int64_t orphans = QM_ASSERT_OK(
        conn.query_int64("SELECT count(*) FROM entity_fts f WHERE NOT EXISTS "
                         "(SELECT 1 FROM entities e WHERE e.rowid = f.rowid)"));
    return stale + orphans;
}

// The ids a search finds, the way the entity search joins them.
std::string search(Connection& conn, const std::string& pattern) {
    // Joined through the stored entity_id and not the rowid, so a search row still holding an old
    // id finds nothing. The ordering makes the joined text predictable.
    auto stmt = QM_ASSERT_OK(conn.prepare(
        "SELECT e.id FROM entity_fts f JOIN entities e ON e.id = f.entity_id WHERE entity_fts MATCH ?1 ORDER BY e.id"));
    QM_ASSERT_OK(stmt.bind_all(pattern));
    // Stays empty when nothing matches, which is how the steps below express that a word must no
    // longer be found.
    std::string out;
    while (QM_ASSERT_OK(stmt.step())) {
        if (!out.empty()) out += ",";
        out += QM_ASSERT_OK(stmt.column_text(0));
    }
    return out;
}

// The text is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
std::string purpose(const std::string& text) { return R"({"briefing":{"purpose":")" + text + R"("}})"; }

// One change to the database and the searches that must hold right after it.
struct Step {
    std::string what;
    std::function<void(Connection&)> run;
    std::vector<std::pair<std::string, std::string>> searches; // pattern, ids found
};

TEST(EntityFtsTest, SearchRowsFollowEveryChange) {
    quillmark::testing::TempDir dir;
    Connection conn = open_writer(dir / "quillmark.db");
    QM_ASSERT_OK(schema::apply_migrations(conn));

    // The steps share one database and build on each other, so their order matters. For example,
    // e:gamma first loses its summary and then becomes e:delta, after which "load" must find
    // e:delta.
    const std::vector<Step> steps = {
        {"insert",
         [](Connection& c) {
             insert_entity(c, {"e:alpha", "parse_config", "parse", purpose("reads settings")});
             // No summary here, which exercises the empty summary_text that inconsistent_rows
             // expects.
             insert_entity(c, {"e:beta", "write_report", "write", std::nullopt});
             insert_entity(c, {"e:gamma", "load_index", "load", purpose("reads the index")});
         },
         {{"reads", "e:alpha,e:gamma"}, {"write_report", "e:beta"}, {"settings", "e:alpha"}}},
        {"upsert with a new name and summary",
         [](Connection& c) { upsert_entity(c, {"e:alpha", "render_page", "render", purpose("draws pages")}); },
         {{"parse_config", ""}, {"render", "e:alpha"}, {"reads", "e:gamma"}, {"pages", "e:alpha"}}},
        {"upsert unchanged",
         [](Connection& c) { upsert_entity(c, {"e:alpha", "render_page", "render", purpose("draws pages")}); },
         {{"render", "e:alpha"}}},
        {"update of an unrelated column",
         [](Connection& c) { QM_ASSERT_OK(c.execute_batch("UPDATE entities SET content_hash = 'h';")); },
         {{"reads", "e:gamma"}, {"write", "e:beta"}}},
        {"summary removed",
         [](Connection& c) { QM_ASSERT_OK(c.execute_batch("UPDATE entities SET summary = NULL WHERE id = 'e:gamma';")); },
         {{"reads", ""}, {"load", "e:gamma"}}},
        {"id changed",
         [](Connection& c) { QM_ASSERT_OK(c.execute_batch("UPDATE entities SET id = 'e:delta' WHERE id = 'e:gamma';")); },
         {{"load", "e:delta"}}},
        {"delete",
         [](Connection& c) { QM_ASSERT_OK(c.execute_batch("DELETE FROM entities WHERE id = 'e:beta';")); },
         {{"write", ""}, {"render", "e:alpha"}}},
        {"insert after delete",
         [](Connection& c) { insert_entity(c, {"e:beta", "write_report", "write", purpose("writes it")}); },
         {{"write", "e:beta"}, {"writes", "e:beta"}}},
    };
    // The consistency check runs after every step and not just at the end, so a failure names the
    // change that caused it and a later step cannot cover it up.
    for (const auto& step : steps) {
        step.run(conn);
        EXPECT_EQ(inconsistent_rows(conn), 0) << step.what;
        EXPECT_EQ(QM_ASSERT_OK(conn.query_int64("SELECT count(*) FROM entity_fts")),
                  QM_ASSERT_OK(conn.query_int64("SELECT count(*) FROM entities")))
            << step.what;
        for (const auto& [pattern, ids] : step.searches) EXPECT_EQ(search(conn, pattern), ids) << step.what << ": " << pattern;
    }
}

TEST(EntityFtsTest, RefillKeysEveryRowByItsEntity) {
    quillmark::testing::TempDir dir;
    // Built at 8 and not brought up to date yet, so that the rows below are in place before
    // apply_migrations runs.
    make_index(dir / "v8.db", 8);
    Connection conn = open_writer(dir / "v8.db");
    for (int i = 0; i < 20; ++i) insert_entity(conn, {fmt::format("e:{}", i), fmt::format("name{}", i), "n"});
    // substr(id, 3) is the number after "e:". Of 0 to 19 this removes 0, 3, 6 and so on to 18,
    // leaving 13 entities with gaps in their rowids, so a refill that merely numbered its rows
    // from one would be caught.
    QM_ASSERT_OK(conn.execute_batch("DELETE FROM entities WHERE CAST(substr(id, 3) AS INTEGER) % 3 = 0;"));
    // An older build keyed nothing: its search rows carry rowids of their own.
    QM_ASSERT_OK(conn.execute_batch(
        "DELETE FROM entity_fts;"
        "INSERT INTO entity_fts (rowid, entity_id, name, short_name, summary_text, content_text) "
        "SELECT 1000 - rowid, id, name, short_name, '', '' FROM entities;"));
    // Proves that the damage is real and that the check sees it; otherwise the zero after the
    // migration would say nothing.
    ASSERT_GT(inconsistent_rows(conn), 0);
    QM_ASSERT_OK(schema::apply_migrations(conn));
    EXPECT_EQ(inconsistent_rows(conn), 0);
    // e:4 survived the deletion, as 4 is not a multiple of 3. Changing it after the refill shows
    // that later writes still reach the right search row: the new name is found and "name4" is
    // gone.
    upsert_entity(conn, {"e:4", "renamed", "r", purpose("moved")});
    EXPECT_EQ(inconsistent_rows(conn), 0);
    EXPECT_EQ(search(conn, "renamed"), "e:4");
    EXPECT_EQ(search(conn, "name4"), "");
}

} // namespace
} // namespace quillmark::storage
