// Callers and callees over `calls` edges: tiers, ambiguous candidates, repeats, and decoding.
#include <gtest/gtest.h>

#include "storage/query/edges/call_edges.h"
#include "storage/query/edges/edge_decoding.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// "from>to(stored)" per record, for compact comparisons.
std::vector<std::string> calls(const std::vector<CallEdge>& edges) {
    std::vector<std::string> out;
    // The stored target goes in brackets, so "A>B(P)" is candidate B of an edge stored as A>P,
    // while "A>P(P)" is the stored target itself.
    for (const auto& e : edges) out.push_back(e.from_id + ">" + e.to_id + "(" + e.edge_to_id + ")");
    return out;
}

// Adds the nodes only, and returns the index so that a test can chain its own edges onto it.
QueryIndex& graph(QueryIndex& index) {
    for (const char* id : {"A", "B", "C", "D", "P", "Q", "Z"}) index.entity({.id = id});
    return index;
}

TEST(CallEdgesTest, AnAmbiguousEdgeStandsForEachCandidateAndItsStoredTarget) {
    QueryIndex index;
    graph(index).edge({.kind = "calls", .from = "A", .to = "P", .confidence = "ambiguous",
                       .properties = R"({"candidates":["C","B","B"]})", .start = 4, .end = 9, .source_file_id = "Z"});
    const auto callees = QM_ASSERT_OK(callees_of(index.conn(), "A", EdgeConfidence::Ambiguous));
    // The list C, B, B plus the stored target P gives three records, not four: the repeated B
    // collapses, and the records come sorted by target.
    EXPECT_EQ(calls(callees), (std::vector<std::string>{"A>B(P)", "A>C(P)", "A>P(P)"}));
    EXPECT_EQ(callees[0].confidence, EdgeConfidence::Ambiguous);
    EXPECT_EQ(callees[0].source_file_id, "Z");
    EXPECT_EQ(callees[0].source_byte_start, 4);
    // Each record carries the properties as they were stored, with the repeated B still in them.
    EXPECT_EQ(callees[0].properties, R"({"candidates":["C","B","B"]})");
    EXPECT_TRUE(QM_ASSERT_OK(callees_of(index.conn(), "A", EdgeConfidence::Resolved)).empty());

    EXPECT_EQ(calls(QM_ASSERT_OK(callers_of(index.conn(), "B", EdgeConfidence::Ambiguous))),
              std::vector<std::string>{"A>B(P)"});
    // Inferred is the widest ceiling and takes in ambiguous edges as well. P is found here as the
    // stored target, without being in the candidate list.
    EXPECT_EQ(calls(QM_ASSERT_OK(callers_of(index.conn(), "P", EdgeConfidence::Inferred))),
              std::vector<std::string>{"A>P(P)"});
    // Created after the queries above, so it counts the Resolved lookup alone. Candidates exist
    // only on ambiguous edges, which that ceiling excludes.
    StatementCounter counter(index.conn());
    EXPECT_TRUE(QM_ASSERT_OK(callers_of(index.conn(), "B", EdgeConfidence::Resolved)).empty());
    EXPECT_EQ(counter.count(), 1); // no candidate pass
}

TEST(CallEdgesTest, StoredTargetAmongTheCandidatesIsListedOnce) {
    QueryIndex index;
    // P is both stored target and candidate. It must yield one record in each direction, not one
    // for each role.
    graph(index).edge({.kind = "calls", .from = "A", .to = "P", .confidence = "ambiguous",
                       .properties = R"({"candidates":["P","B"]})"});
    EXPECT_EQ(calls(QM_ASSERT_OK(callees_of(index.conn(), "A", EdgeConfidence::Inferred))),
              (std::vector<std::string>{"A>B(P)", "A>P(P)"}));
    EXPECT_EQ(calls(QM_ASSERT_OK(callers_of(index.conn(), "P", EdgeConfidence::Ambiguous))),
              std::vector<std::string>{"A>P(P)"});
}

TEST(CallEdgesTest, UnusableCandidateDataShrinksToTheStoredTarget) {
    // None of these is an error: the query succeeds, and the edge counts for its stored target P
    // alone.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a string", R"({"candidates":"B"})"},
        {"not JSON", R"({"candidates":["B"])"},
        {"a top-level array", R"(["B"])"},
        {"numbers", R"({"candidates":[1,2]})"},
        {"an empty list", R"({"candidates":[]})"},
        {"no properties", std::nullopt},
    };
    for (const auto& [what, properties] : cases) {
        // A fresh index for each case keeps the edges of earlier cases out of the answer.
        QueryIndex index;
        graph(index).edge({.kind = "calls", .from = "A", .to = "P", .confidence = "ambiguous", .properties = properties});
        EXPECT_EQ(calls(QM_ASSERT_OK(callees_of(index.conn(), "A", EdgeConfidence::Ambiguous))),
                  std::vector<std::string>{"A>P(P)"})
            << what;
        // The first three cases contain "B" in their text, so a plain text match would wrongly
        // report A as a caller of B.
        EXPECT_TRUE(QM_ASSERT_OK(callers_of(index.conn(), "B", EdgeConfidence::Ambiguous)).empty()) << what;
        EXPECT_EQ(calls(QM_ASSERT_OK(callers_of(index.conn(), "P", EdgeConfidence::Ambiguous))),
                  std::vector<std::string>{"A>P(P)"})
            << what;
    }
}

TEST(CallEdgesTest, CandidatesWrittenWithEscapesAreFound) {
    QueryIndex index;
    // In a raw string the escape reaches the database as written, and JSON decodes it to "B". The
    // stored text holds no letter B, so a search for the plain id in the text would miss this
    // edge.
    graph(index).edge({.kind = "calls", .from = "A", .to = "P", .confidence = "ambiguous",
                       .properties = R"({"candidates":["\u0042"],"note":"x"})"});
    EXPECT_EQ(calls(QM_ASSERT_OK(callers_of(index.conn(), "B", EdgeConfidence::Ambiguous))),
              std::vector<std::string>{"A>B(P)"});
    EXPECT_TRUE(QM_ASSERT_OK(callers_of(index.conn(), "C", EdgeConfidence::Ambiguous)).empty());
}

TEST(CallEdgesTest, DirectCallersComeFirstThenCandidateCallers) {
    QueryIndex index;
    graph(index).edges({
        {.kind = "calls", .from = "A", .to = "P", .confidence = "ambiguous", .properties = R"({"candidates":["Q"]})"},
        {.kind = "calls", .from = "Z", .to = "Q"},
        {.kind = "calls", .from = "D", .to = "Q", .confidence = "inferred"},
        {.kind = "references", .from = "C", .to = "Q"},
    });
    // Each ceiling admits its own tier and those before it, giving one, two and three callers.
    // Under Inferred, D precedes Z by key, but A comes last because it is reached through a
    // candidate list. The references edge from C is not a call and stays out.
    const std::vector<std::pair<EdgeConfidence, std::vector<std::string>>> cases = {
        {EdgeConfidence::Resolved, {"Z>Q(Q)"}},
        {EdgeConfidence::Ambiguous, {"Z>Q(Q)", "A>Q(P)"}},
        {EdgeConfidence::Inferred, {"D>Q(Q)", "Z>Q(Q)", "A>Q(P)"}},
    };
    for (const auto& [ceiling, expected] : cases)
        EXPECT_EQ(calls(QM_ASSERT_OK(callers_of(index.conn(), "Q", ceiling))), expected) << tier(ceiling);
    EXPECT_EQ(calls(QM_ASSERT_OK(callees_of(index.conn(), "D", EdgeConfidence::Inferred))),
              std::vector<std::string>{"D>Q(Q)"});
    // D's only call is inferred, so the narrower ceiling leaves nothing.
    EXPECT_TRUE(QM_ASSERT_OK(callees_of(index.conn(), "D", EdgeConfidence::Ambiguous)).empty());
    EXPECT_TRUE(QM_ASSERT_OK(callers_of(index.conn(), "unknown", EdgeConfidence::Inferred)).empty());
}

TEST(CallEdgesTest, AConfidenceOutsideTheTiersFailsTheQuery) {
    QueryIndex index;
    graph(index).sql("PRAGMA ignore_check_constraints = ON;"
                     "INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('calls', 'A', 'B', 'Resolved');");
    const auto failed = callees_of(index.conn(), "A", EdgeConfidence::Inferred);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "sqlite error: invalid column type TEXT at index 2, name confidence");
    // Even the narrowest ceiling must fail and not quietly skip the row it cannot decode.
    EXPECT_FALSE(callers_of(index.conn(), "B", EdgeConfidence::Resolved).ok());
}

TEST(EdgeDecodingTest, CandidatesAreTheSortedDistinctStrings) {
    // The number and the null are dropped and the second "b" collapses, but the empty string is a
    // string and stays.
    EXPECT_EQ(edge_candidates(R"({"candidates":["b","","a",3,"b",null]})"), (std::set<std::string>{"", "a", "b"}));
    EXPECT_TRUE(edge_candidates(std::nullopt).empty());
    // An object in place of the list gives nothing; its key "a" is not taken for a candidate.
    EXPECT_TRUE(edge_candidates(R"({"candidates":{"a":1}})").empty());
}

} // namespace
} // namespace quillmark::storage::query
