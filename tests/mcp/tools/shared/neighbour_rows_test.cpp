// Neighbour rows: windows counted over the rows whose other end exists, rolled-up references,
// the relation ceiling, caller and callee rows, contained children and the sort-and-cut.
#include "mcp/tools/shared/neighbour_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/query/edges/call_edges.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using namespace storage::testing;

// Accepts both row shapes: edge rows keep the entity under "entity", while contained children are
// bare entity rows with the id at the top.
std::vector<std::string> entity_ids(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.contains("entity") ? row["entity"]["id"] : row["id"]);
    return out;
}

// Removes entities while leaving their edges behind, as a concurrent run may.
void drop_entities_keep_edges(QueryIndex& index, const std::string& where) {
    index.sql("PRAGMA foreign_keys = OFF; DELETE FROM entities WHERE " + where + "; PRAGMA foreign_keys = ON;");
}

TEST(NeighbourRows, WindowsCountOnlyRowsWhoseOtherEndExists) {
    QueryIndex index;
    index.entity({.id = "T"});
    for (const char* id : {"a", "b", "c", "d", "e"}) index.entity({.id = id}).edge({.kind = "calls", .from = id, .to = "T", .start = 1, .end = 2});
    drop_entities_keep_edges(index, "id = 'b'");
    const auto edges = QM_ASSERT_OK(storage::query::callers_of(index.conn(), "T", storage::EdgeConfidence::Resolved));
    // The edge query still returns the caller that was deleted, so dropping it is the job of the
    // row builder.
    ASSERT_EQ(edges.size(), 5u);
    // Windows count over a, c, d, e. With offset 1 and limit 2, a is skipped, c and d are
    // returned, and e remains, so more is true. An offset of 4 is past the end and gives an empty
    // page, not an error. The default window takes everything. In the last row offset plus limit
    // would wrap round in 64 bits, and the page must still run to the end.
    struct Case {
        RowWindow window;
        std::vector<std::string> ids;
        bool more;
    } cases[] = {
        {{}, {"a", "c", "d", "e"}, false},
        {{0, 2}, {"a", "c"}, true},
        {{1, 2}, {"c", "d"}, true},
        {{2, 2}, {"d", "e"}, false},
        {{4, 2}, {}, false},
        {{1, std::numeric_limits<std::uint64_t>::max()}, {"c", "d", "e"}, false},
    };
    for (const auto& c : cases) {
        const RowPage page = QM_ASSERT_OK(caller_rows_json(index.conn(), edges, c.window));
        // existing is the total before the window is applied, so it is 4 even for the empty page.
        EXPECT_EQ(page.existing, 4u);
        EXPECT_EQ(entity_ids(page.rows), c.ids) << c.window.offset << "+" << c.window.limit;
        EXPECT_EQ(page.more_after(c.window), c.more) << c.window.offset << "+" << c.window.limit;
    }
    // edges[1] is the one from the deleted b. Taken alone it gives no rows and still succeeds.
    EXPECT_TRUE(QM_ASSERT_OK(caller_rows_json(index.conn(), {edges[1]})).rows.empty());
    const RowPage one = QM_ASSERT_OK(caller_rows_json(index.conn(), {edges[0]}));
    ASSERT_EQ(one.rows.size(), 1u);
    EXPECT_EQ(one.rows[0],
              Json::parse(R"({"edge_confidence":"resolved","entity":{"content_hash":null,"id":"a","kind":"function",
                              "name":"a","sei":null,"short_name":"a","source_file_path":null,"source_line_end":null,
                              "source_line_start":null,"tags":[]},"source_byte_end":2,"source_byte_start":1,
                              "stored_to_id":"T","target_id":"T"})"));
}

TEST(NeighbourRows, AmbiguousCallerAndCalleeRowsNameTheStoredTarget) {
    QueryIndex index;
    for (const char* id : {"caller", "A", "B"}) index.entity({.id = id});
    // The edge is stored as pointing to A, and B appears only among its candidates. Asking for the
    // callers of B must find it all the same.
    index.edge({.kind = "calls", .from = "caller", .to = "A", .confidence = "ambiguous",
                .properties = R"({"candidates":["B","Gone"]})"});
    const auto callers = QM_ASSERT_OK(storage::query::callers_of(index.conn(), "B", storage::EdgeConfidence::Ambiguous));
    const RowPage page = QM_ASSERT_OK(caller_rows_json(index.conn(), callers));
    ASSERT_EQ(page.rows.size(), 1u);
    // stored_to_id is where the edge points in the store, target_id the entity that was asked
    // about. They differ only when the match came through a candidate.
    EXPECT_EQ(page.rows[0]["stored_to_id"], "A");
    EXPECT_EQ(page.rows[0]["target_id"], "B");
    EXPECT_EQ(page.rows[0]["edge_confidence"], "ambiguous");
    // One callee row per candidate that exists, plus the stored target; "Gone" has no row.
    const auto callees = QM_ASSERT_OK(storage::query::callees_of(index.conn(), "caller", storage::EdgeConfidence::Ambiguous));
    const RowPage out = QM_ASSERT_OK(callee_rows_json(index.conn(), callees));
    EXPECT_EQ(entity_ids(out.rows), (std::vector<std::string>{"A", "B"}));
    // Both callee rows come from one edge, so the row for B also names A as the stored target.
    EXPECT_EQ(out.rows[1]["stored_to_id"], "A");
    EXPECT_FALSE(out.rows[1].contains("target_id"));
}

TEST(NeighbourRows, RelationCeilingAndKind) {
    QueryIndex index;
    for (const char* id : {"C", "P1", "P2", "P3"}) index.entity({.id = id});
    // One edge for each confidence level, so the ceiling alone decides how many rows come back.
    index.edges({{.kind = "inherits_from", .from = "C", .to = "P1"},
                 {.kind = "implements", .from = "C", .to = "P2", .confidence = "ambiguous"},
                 {.kind = "derives", .from = "C", .to = "P3", .confidence = "inferred"}});
    using storage::EdgeConfidence;
    // The true argument follows edges out of C. A ceiling of Resolved admits only the edge with
    // that confidence; Inferred, used below, admits all three.
    EXPECT_EQ(entity_ids(QM_ASSERT_OK(relation_rows_json(index.conn(), "C", true, EdgeConfidence::Resolved)).rows),
              (std::vector<std::string>{"P1"}));
    const RowPage all = QM_ASSERT_OK(relation_rows_json(index.conn(), "C", true, EdgeConfidence::Inferred));
    // The order is alphabetical by kind: derives, implements, inherits_from. That is the reverse
    // of the order in which the edges were inserted.
    EXPECT_EQ(entity_ids(all.rows), (std::vector<std::string>{"P3", "P2", "P1"})); // by kind
    EXPECT_EQ(all.rows[0]["kind"], "derives");
    // With false the same edge is followed backwards, from the parent P2 to C.
    EXPECT_EQ(entity_ids(QM_ASSERT_OK(relation_rows_json(index.conn(), "P2", false, EdgeConfidence::Inferred)).rows),
              (std::vector<std::string>{"C"}));
    // The kind filter is applied along with the ceiling; the empty braces are the default window.
    EXPECT_EQ(entity_ids(QM_ASSERT_OK(relation_rows_json(index.conn(), "C", true, EdgeConfidence::Inferred, {},
                                                         std::string("implements")))
                             .rows),
              (std::vector<std::string>{"P2"}));
}

TEST(NeighbourRows, FileScopeReferencesRollUpOverTheSubtree) {
    QueryIndex index;
    // The parent of py:module:m is its source file, which makes it file scope, and that is what
    // turns on the roll-up below.
    index.entities({
        {.id = "core:file:m.py", .kind = "file", .plugin = "core"},
        {.id = "py:module:m", .kind = "module", .plugin = "py", .parent = "core:file:m.py",
         .source_file_id = "core:file:m.py"},
        {.id = "py:function:m.f", .plugin = "py", .parent = "py:module:m"},
        {.id = "py:module:o", .kind = "module", .plugin = "py"},
        {.id = "py:function:o.g", .plugin = "py"},
        {.id = "py:function:x", .plugin = "py"},
    });
    // The subtree is found through the contains edges. Here m holds m.f, so references that touch
    // m.f count for m as well.
    index.edges({{.kind = "contains", .from = "py:module:m", .to = "py:function:m.f"},
                 {.kind = "contains", .from = "py:module:o", .to = "py:function:o.g"},
                 {.kind = "references", .from = "py:function:o.g", .to = "py:function:m.f", .start = 5, .end = 6},
                 {.kind = "references", .from = "py:function:x", .to = "py:module:m"},
                 {.kind = "references", .from = "py:function:m.f", .to = "py:function:x"}});
    const auto module = QM_ASSERT_OK(storage::query::entity_by_id(index.conn(), "py:module:m")).value();
    // False asks for incoming references. The second value tells whether the subtree was rolled
    // up.
    const auto [in, rolled_in] = QM_ASSERT_OK(reference_rows_json(index.conn(), module, false));
    EXPECT_TRUE(rolled_in);
    ASSERT_EQ(entity_ids(in.rows), (std::vector<std::string>{"py:function:o.g", "py:function:x"}));
    // via names the member of the subtree that the reference really touches, since the row would
    // otherwise seem to concern the module itself.
    EXPECT_EQ(in.rows[0]["via"]["id"], "py:function:m.f");
    // The module that contains the referring entity, found from the contains edge between o and
    // o.g. For x, which no module contains, the value is null.
    EXPECT_EQ(in.rows[0]["importer_module"]["id"], "py:module:o");
    EXPECT_EQ(in.rows[0]["source_byte_start"], 5);
    // A reference to the module itself is part of the roll-up too, with the module as its own via.
    EXPECT_EQ(in.rows[1]["via"]["id"], "py:module:m");
    EXPECT_EQ(in.rows[1]["importer_module"], nullptr);
    const auto [out, rolled_out] = QM_ASSERT_OK(reference_rows_json(index.conn(), module, true));
    EXPECT_TRUE(rolled_out);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0]["via"]["id"], "py:function:m.f");
    // importer_module describes the referring side, so it has no place in outgoing rows, where the
    // referring side is the subject's own subtree.
    EXPECT_FALSE(out.rows[0].contains("importer_module"));
    // A nested entity is not rolled up: only its own edges.
    const auto inner = QM_ASSERT_OK(storage::query::entity_by_id(index.conn(), "py:function:m.f")).value();
    const auto [plain, rolled] = QM_ASSERT_OK(reference_rows_json(index.conn(), inner, false));
    EXPECT_FALSE(rolled);
    EXPECT_EQ(entity_ids(plain.rows), (std::vector<std::string>{"py:function:o.g"}));
    // Without a roll-up the edge can only touch the subject, so via is left out.
    EXPECT_FALSE(plain.rows[0].contains("via"));
}

TEST(NeighbourRows, ContainedRowsAreEntityRowsOfTheChildrenThatExist) {
    QueryIndex index;
    for (const char* id : {"a", "b", "c"}) index.entity({.id = id});
    // The ids are taken in the order given, not sorted. With "gone" dropped, c and a remain, so
    // existing is 2 while the limit of 1 returns just c.
    const RowPage page = QM_ASSERT_OK(contained_rows_json(index.conn(), {"c", "gone", "a"}, {0, 1}));
    EXPECT_EQ(page.existing, 2u);
    EXPECT_EQ(entity_ids(page.rows), (std::vector<std::string>{"c"}));
    // tags belongs to the full entity row, which shows that children are not given in the brief
    // form.
    EXPECT_TRUE(page.rows[0].contains("tags"));
}

} // namespace
} // namespace quillmark::mcp
