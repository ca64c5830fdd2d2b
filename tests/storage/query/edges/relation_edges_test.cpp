// Edges by kind, declared relations with their ambiguous candidates, and references that cross
// the border of a containment subtree.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/edges/relation_edges.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Checks the edge queries against small hand-built graphs: relations with ambiguous candidates,
// imports and references by end, and references that cross a containment subtree. Each test fills
// a fresh QueryIndex, queries it through its connection and compares the rows with literals in
// their expected order. For relations the whole edge is rendered as one string, so kind, ends,
// candidates and offset are checked together. An absent offset prints as "-", which keeps it
// distinct from offset 0.
std::string offset(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; }

// "kind from>to [candidates] start" per relation.
std::vector<std::string> relations(const std::vector<RelationEdge>& edges) {
    std::vector<std::string> out;
    for (const auto& e : edges)
        out.push_back(fmt::format("{} {}>{} [{}] {}", e.kind, e.from_id, e.to_id, fmt::join(e.candidates, ","),
                                  offset(e.source_byte_start)));
    return out;
}

// Adds the ids that the relation tests' edges and candidates use, before any edge names them, and
// returns the same index so that the edges can be chained on.
QueryIndex& entities(QueryIndex& index) {
    for (const char* id : {"C", "P", "B1", "B2", "D", "D1", "D2", "T", "X", "F"}) index.entity({.id = id});
    return index;
}

// The flag is true for edges leaving the entity and false for edges arriving at it. Candidates
// stand in for the uncertain end: the source of decorates, the target of inherits_from. So D1
// finds D>T only with true, and B1 finds C>P only with false.
TEST(RelationEdgesTest, AmbiguousCandidatesCountByTheDirectionOfTheirKind) {
    QueryIndex index;
    entities(index).edges({
        {.kind = "decorates", .from = "D", .to = "T", .confidence = "ambiguous",
         .properties = R"({"candidates":["D2","D1"]})"},
        {.kind = "inherits_from", .from = "C", .to = "P", .confidence = "ambiguous",
         .properties = R"({"candidates":["B1","B2"]})"},
    });
    // Stored as D2, D1 but expected as D1, D2: candidates come back sorted.
    EXPECT_EQ(relations(QM_ASSERT_OK(relation_edges_of(index.conn(), "D1", true, std::nullopt))),
              std::vector<std::string>{"decorates D>T [D1,D2] -"});
    EXPECT_TRUE(QM_ASSERT_OK(relation_edges_of(index.conn(), "D1", false, std::nullopt)).empty());
    EXPECT_EQ(relations(QM_ASSERT_OK(relation_edges_of(index.conn(), "B1", false, std::nullopt))),
              std::vector<std::string>{"inherits_from C>P [B1,B2] -"});
    EXPECT_TRUE(QM_ASSERT_OK(relation_edges_of(index.conn(), "B1", true, std::nullopt)).empty());
    // The end written on the edge still finds it, although P is not among the candidates.
    EXPECT_EQ(relations(QM_ASSERT_OK(relation_edges_of(index.conn(), "P", false, std::nullopt))),
              std::vector<std::string>{"inherits_from C>P [B1,B2] -"});
}

// P matches as the target and again as a candidate, which must not yield two rows.
TEST(RelationEdgesTest, AnEdgeNamingTheEntityTwiceIsListedOnce) {
    QueryIndex index;
    entities(index).edge({.kind = "implements", .from = "C", .to = "P", .confidence = "ambiguous",
                          .properties = R"({"candidates":["P","B1"]})"});
    EXPECT_EQ(relations(QM_ASSERT_OK(relation_edges_of(index.conn(), "P", false, std::nullopt))),
              std::vector<std::string>{"implements C>P [B1,P] -"});
}

TEST(RelationEdgesTest, KindFilterAndOrder) {
    QueryIndex index;
    entities(index).edges({
        {.kind = "implements", .from = "C", .to = "B1"},
        {.kind = "derives", .from = "C", .to = "X", .start = 0},
        {.kind = "derives", .from = "C", .to = "P", .start = 5},
        {.kind = "derives", .from = "C", .to = "B2", .confidence = "inferred"},
        {.kind = "calls", .from = "C", .to = "T"},
    });
    // Rows go by kind, then by the other end, and only then by offset: P at 5 comes before X at 0.
    // The calls edge is no relation and stays out.
    EXPECT_EQ(relations(QM_ASSERT_OK(relation_edges_of(index.conn(), "C", true, std::nullopt))),
              (std::vector<std::string>{"derives C>B2 [] -", "derives C>P [] 5", "derives C>X [] 0",
                                        "implements C>B1 [] -"}));
    EXPECT_EQ(QM_ASSERT_OK(relation_edges_of(index.conn(), "C", true, "derives")).size(), 3u);
    // Naming calls as the filter does not let it in either.
    EXPECT_TRUE(QM_ASSERT_OK(relation_edges_of(index.conn(), "C", true, "calls")).empty());
}

// Kind and other end are equal here, so the offset decides. D1>T comes first although D is the
// smaller source id.
TEST(RelationEdgesTest, AbsentOffsetsSortBeforePresentOnes) {
    QueryIndex index;
    entities(index).edges({
        {.kind = "decorates", .from = "D", .to = "T", .start = 0},
        {.kind = "decorates", .from = "D1", .to = "T", .confidence = "ambiguous",
         .properties = R"({"candidates":["D"]})"},
    });
    // The ambiguous edge from D1 names D as a candidate source; its other end is T like the first.
    EXPECT_EQ(relations(QM_ASSERT_OK(relation_edges_of(index.conn(), "D", true, std::nullopt))),
              (std::vector<std::string>{"decorates D1>T [D] -", "decorates D>T [] 0"}));
}

TEST(EdgesOfKindTest, EitherEndWithConfidenceAndAnchor) {
    QueryIndex index;
    entities(index).edges({
        {.kind = "imports", .from = "X", .to = "T", .confidence = "ambiguous", .start = 1, .end = 2, .source_file_id = "F"},
        {.kind = "imports", .from = "C", .to = "T"},
        {.kind = "references", .from = "X", .to = "P"},
    });
    // False asks who imports T. The answer is sorted by importer, so C comes before X although X
    // was written first.
    const auto importers = QM_ASSERT_OK(import_edges_of(index.conn(), "T", false));
    ASSERT_EQ(importers.size(), 2u);
    // An edge written without a confidence reads back as Resolved, and its missing anchor as three
    // absent values.
    EXPECT_EQ(importers[0], (EdgeEndpoint{"C", EdgeConfidence::Resolved, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(importers[1], (EdgeEndpoint{"X", EdgeConfidence::Ambiguous, "F", 1, 2}));
    EXPECT_TRUE(QM_ASSERT_OK(import_edges_of(index.conn(), "T", true)).empty());
    // X also has an imports edge, so this shows that the kinds are kept apart. at(0) throws on an
    // empty list instead of reading past it.
    EXPECT_EQ(QM_ASSERT_OK(reference_edges_of(index.conn(), "X", true)).at(0).other_id, "P");
}

// The subtree of mod is mod, fn and cls. A reference counts when exactly one of its ends lies in
// that set; leaf has no container and stands outside.
TEST(ReferencesCrossingSubtreeTest, OnlyReferencesOverTheBorder) {
    QueryIndex index;
    for (const char* id : {"mod", "fn", "cls", "leaf", "out1", "out2"}) index.entity({.id = id});
    index.edges({
        {.kind = "contains", .from = "mod", .to = "fn"},
        {.kind = "contains", .from = "mod", .to = "cls"},
        {.kind = "contains", .from = "cls", .to = "mod"}, // a cycle ends the walk
        {.kind = "references", .from = "fn", .to = "cls"}, // inside
        {.kind = "references", .from = "fn", .to = "out2", .start = 3},
        {.kind = "references", .from = "cls", .to = "out1"},
        {.kind = "references", .from = "out1", .to = "fn", .confidence = "inferred"},
        {.kind = "references", .from = "leaf", .to = "out2"},
        {.kind = "references", .from = "out2", .to = "leaf"},
        {.kind = "calls", .from = "fn", .to = "out1"},
    });
    // The neighbor is the end outside the subtree and via is the end inside it, whichever way the
    // reference points.
    auto crossing = [&](const std::string& root, bool outgoing) {
        std::vector<std::string> out;
        for (const auto& r : QM_ASSERT_OK(references_crossing_subtree(index.conn(), root, outgoing)))
            out.push_back(r.neighbor_id + " via " + r.via);
        return out;
    };
    // fn>cls has both ends inside, leaf>out2 has both outside, and fn>out1 is a call. The two left
    // are sorted by neighbor, not by the order of writing.
    EXPECT_EQ(crossing("mod", true), (std::vector<std::string>{"out1 via cls", "out2 via fn"}));
    EXPECT_EQ(crossing("mod", false), std::vector<std::string>{"out1 via fn"});
    // An entity that contains nothing is a subtree of one, so its own references all cross the
    // border.
    EXPECT_EQ(crossing("leaf", true), std::vector<std::string>{"out2 via leaf"});
    EXPECT_EQ(crossing("leaf", false), std::vector<std::string>{"out2 via leaf"});
}

} // namespace
} // namespace quillmark::storage::query
