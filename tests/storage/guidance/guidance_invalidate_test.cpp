// Cached summaries removed for the entities a sheet guides, by edge or by rule.
#include <gtest/gtest.h>

#include "storage/guidance/guidance_invalidate.h"
#include "storage/guidance/guidance_store.h"
#include "storage/support/guidance_index.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage::guidance {
namespace {

using Index = storage::testing::GuidanceIndex;

// Checks which summary_cache rows are deleted for a guidance sheet, and how many are counted. Each
// test builds a Graph, stores a sheet through stored(), hands it to a GuidedSummaryInvalidator,
// and then looks at the returned count and at the rows left. The graph starts with six summary
// rows, and the expected numbers rest on that.
GuidanceSheet stored(Index& index, const std::string& id, base::Json properties) {
    QM_ASSERT_OK(upsert_guidance_sheet(index.conn, {id, "n", "n", std::move(properties)}));
    return *QM_ASSERT_OK(get_guidance_sheet(index.conn, id));
}

// Entities: a tagged function, a file under src/, a function reached only by a `guides` edge,
// a module in a subsystem with a class inside it, and one untouched function; all with summaries.
struct Graph : Index {
    // cls has no subsystem edge of its own; it is reached through mod, which contains it. The
    // module itself has no summary, so it adds nothing to the counts.
    Graph() {
        add_entity("core:subsystem:s", "subsystem");
        add_entity("tagged", "function", "/elsewhere/lib/t.py");
        add_entity("file", "file", (dir.path() / "src/f.py").string());
        add_entity("edge-target", "function");
        add_entity("mod", "module");
        add_entity("cls", "class");
        add_entity("other", "function");
        add_edge("contains", "mod", "cls");
        add_edge("in_subsystem", "mod", "core:subsystem:s");
        add_tag("tagged", "auth");
        for (const char* id : {"tagged", "file", "edge-target", "cls", "other"}) add_summary(id);
        // A second row for the same entity makes the count of rows differ from the count of
        // entities.
        add_summary("tagged", "b");
    }
};

TEST(GuidanceInvalidate, RulesAndGuidesEdgesSelectTheRows) {
    Graph graph;
    auto sheet = stored(graph, "core:guidance:s",
                        {{"match_rules",
                          {{{"type", "tag"}, {"value", "auth"}},
                           {{"type", "path"}, {"pattern", "src/*.py"}},
                           {{"type", "subsystem"}, {"id", "core:subsystem:s"}}}}});
    // No rule of the sheet selects this entity, so its row can go only through the edge.
    graph.add_edge("guides", "core:guidance:s", "edge-target");
    // Rows are counted, not entities: two for tagged and one each for file, edge-target and cls
    // make 5.
    EXPECT_EQ(QM_ASSERT_OK(GuidedSummaryInvalidator(graph.conn, graph.dir.path()).invalidate(sheet)), 5u);
    for (const char* id : {"tagged", "file", "edge-target", "cls"}) EXPECT_EQ(graph.summaries_of(id), 0) << id;
    EXPECT_EQ(graph.summaries_of("other"), 1);
}

TEST(GuidanceInvalidate, SheetWithoutRulesOrEdgesDeletesNothing) {
    Graph graph;
    auto sheet = stored(graph, "core:guidance:s", {{"match_rules", base::Json::array()}});
    EXPECT_EQ(QM_ASSERT_OK(GuidedSummaryInvalidator(graph.conn, graph.dir.path()).invalidate(sheet)), 0u);
    EXPECT_EQ(QM_ASSERT_OK(graph.conn.query_int64("SELECT count(*) FROM summary_cache")), 6);
}

TEST(GuidanceInvalidate, OneInvalidatorCountsAnEntityGuidedTwiceOnce) {
    Graph graph;
    auto old_version = stored(graph, "core:guidance:a", {{"match_rules", {{{"type", "tag"}, {"value", "auth"}}}}});
    auto new_version = old_version;
    // The new version is changed in memory only and still holds the tag rule, so both versions
    // select the tagged entity.
    new_version.properties["match_rules"].push_back({{"type", "kind"}, {"value", "class"}});
    GuidedSummaryInvalidator invalidator(graph.conn, graph.dir.path());
    // The one invalidator serves both calls. The first removes the two tagged rows; the second
    // finds only the row of cls left to count.
    EXPECT_EQ(QM_ASSERT_OK(invalidator.invalidate(old_version)), 2u);
    EXPECT_EQ(QM_ASSERT_OK(invalidator.invalidate(new_version)), 1u);
    EXPECT_EQ(graph.summaries_of("other"), 1);
}

TEST(GuidanceInvalidate, AFailedDeleteLeavesTheCacheWhole) {
    Graph graph;
    auto sheet = stored(graph, "core:guidance:s",
                        {{"match_rules", {{{"type", "kind"}, {"value", "function"}}}}});
    // The rule selects four rows: two for tagged, one for edge-target and one for other. The
    // trigger refuses the last entity, so rows of the others may already be deleted when the
    // failure comes.
    QM_ASSERT_OK(graph.conn.execute_batch(
        "CREATE TRIGGER refuse_other BEFORE DELETE ON summary_cache WHEN old.entity_id = 'other' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_FALSE(GuidedSummaryInvalidator(graph.conn, graph.dir.path()).invalidate(sheet).ok());
    // All six rows are back, so the deletes are undone together.
    EXPECT_EQ(QM_ASSERT_OK(graph.conn.query_int64("SELECT count(*) FROM summary_cache")), 6);
    // The failure must not leave a transaction open on the caller's connection.
    EXPECT_FALSE(graph.conn.in_transaction());
}

} // namespace
} // namespace quillmark::storage::guidance
