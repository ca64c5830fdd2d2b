// The reads whose statements name an edge index answer the same while the file lacks the index
// (a run filling an empty index builds them only once its rows are in): through a statement
// cached while the index stood, through a fresh connection, and again once it is back.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/edges/ambiguous_candidates.h"
#include "storage/query/edges/call_edges.h"
#include "storage/query/query_support.h"
#include "storage/query/edges/relation_edges.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// The test drops and recreates each index listed here, so a read that names a further edge index
// is covered only once that name is added.
constexpr std::string_view kNamedIndexes[] = {"ix_edges_from_kind", "ix_edges_to_kind", "ix_edges_kind_confidence"};

// A small graph in which each read has something to find. M contains A and B while X lies outside,
// so A to X leaves M's subtree and X to B enters it. D is the end of no edge and appears only
// among the candidates of C's ambiguous edges.
void fill(QueryIndex& index) {
    for (const char* id : {"M", "A", "B", "C", "D", "X"}) index.entity({.id = id});
    index.edges({
        {.kind = "contains", .from = "M", .to = "A"},
        {.kind = "contains", .from = "M", .to = "B"},
        {.kind = "calls", .from = "A", .to = "B", .start = 10, .end = 12},
        {.kind = "calls", .from = "C", .to = "B", .confidence = "ambiguous",
         .properties = R"({"candidates":["B","D"]})", .start = 20, .end = 22},
        {.kind = "references", .from = "A", .to = "X", .start = 30, .end = 31},
        {.kind = "references", .from = "X", .to = "B", .start = 40, .end = 41},
        {.kind = "imports", .from = "M", .to = "X"},
        {.kind = "inherits_from", .from = "C", .to = "A", .confidence = "ambiguous",
         .properties = R"({"candidates":["A","D"]})"},
    });
}

// A missing offset becomes "-", which keeps it distinct from an offset of 0.
std::string at(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; }

// Every read that names an index, each answer rendered as one line.
std::vector<std::string> answers(Connection& conn) {
    // Lines are appended in the order the reads return them, so comparing two of these lists
    // checks row order as well as content.
    std::vector<std::string> out;
    for (const char* id : {"A", "B", "D"}) {
        // Both to_id and edge_to_id are rendered, so a change in either one alone breaks the
        // comparison.
        for (const auto& e : QM_ASSERT_OK(callees_of(conn, id, EdgeConfidence::Ambiguous)))
            out.push_back(fmt::format("callee {}>{} via {} {}", e.from_id, e.to_id, e.edge_to_id, at(e.source_byte_start)));
        for (const auto& e : QM_ASSERT_OK(callers_of(conn, id, EdgeConfidence::Ambiguous)))
            out.push_back(fmt::format("caller {}>{} via {} {}", e.from_id, e.to_id, e.edge_to_id, at(e.source_byte_start)));
        for (bool outgoing : {true, false}) {
            for (const char* kind : {"references", "imports"})
                for (const auto& e : QM_ASSERT_OK(edges_of_kind(conn, id, outgoing, kind)))
                    out.push_back(fmt::format("{} {} {} {}", kind, outgoing, e.other_id, at(e.source_byte_start)));
            for (const auto& e : QM_ASSERT_OK(relation_edges_of(conn, id, outgoing, std::nullopt)))
                out.push_back(fmt::format("relation {} {}>{} [{}]", e.kind, e.from_id, e.to_id, fmt::join(e.candidates, ",")));
        }
        for (const auto& e : QM_ASSERT_OK(ambiguous_edges_naming(conn, id, CandidateFamily::Calls)))
            out.push_back(fmt::format("ambiguous {} {}>{}", e.kind, e.from_id, e.to_id));
    }
    // From M, the outgoing pass concerns the reference from A to X and the incoming pass the one
    // from X to B.
    for (bool outgoing : {true, false})
        for (const auto& r : QM_ASSERT_OK(references_crossing_subtree(conn, "M", outgoing)))
            out.push_back(fmt::format("crossing {} {} via {}", outgoing, r.neighbor_id, r.via));
    return out;
}

// Reads the index's own definition from the schema table, so that the test can put back exactly
// what it dropped. A name the schema does not hold fails at the step.
std::string create_statement(Connection& conn, std::string_view name) {
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1"));
    QM_ASSERT_OK(stmt.bind_text(1, name));
    EXPECT_TRUE(QM_ASSERT_OK(stmt.step())) << name;
    return QM_ASSERT_OK(stmt.column_text(0));
}

TEST(NamedIndexFallbackTest, ReadsAnswerAlikeWhileTheEdgeIndexesAreAbsent) {
    QueryIndex index;
    fill(index);
    const std::vector<std::string> expected = answers(index.conn());
    // Guards the comparisons below: if the reads found nothing, two empty lists would be equal and
    // prove nothing.
    ASSERT_GE(expected.size(), 12u);

    // Another connection drops them, as the writer of a run does: the first connection's cached
    // statements were compiled with them.
    Connection other = open_writer(index.dir() / "quillmark.db");
    std::vector<std::string> creates;
    for (std::string_view name : kNamedIndexes) {
        // The definition has to be read before the drop, because dropping an index also removes
        // its row from sqlite_master.
        creates.push_back(create_statement(other, name));
        QM_ASSERT_OK(other.execute_batch(fmt::format("DROP INDEX {}", name)));
    }
    EXPECT_EQ(answers(index.conn()), expected);
    // Opened after the drop, so this connection compiles its statements against a schema that
    // never had the indexes in its lifetime.
    Connection fresh = open_writer(index.dir() / "quillmark.db");
    EXPECT_EQ(answers(fresh), expected);

    // With the indexes back, both connections must still agree with the first answers, including
    // the one that has so far seen the file only without them.
    for (const std::string& sql : creates) QM_ASSERT_OK(other.execute_batch(sql));
    EXPECT_EQ(answers(index.conn()), expected);
    EXPECT_EQ(answers(fresh), expected);
}

// Only SQLite's refusal of the very index the statement names is answered without it.
TEST(NamedIndexFallbackTest, OnlyTheAbsenceOfTheNamedIndexDropsTheName) {
    // The statement is never prepared; the function under test works from its text and an error
    // alone, so the parameter needs no value.
    constexpr std::string_view kSql = "SELECT 1 FROM edges INDEXED BY ix_edges_to_kind WHERE to_id = ?1";
    struct Case {
        base::Error error;
        std::optional<std::string> plain;
    };
    // Only the first case gives a rewritten statement: the code is SQLite's general error 1 and
    // the message names the index in the text. The others each differ in one respect: another
    // index, code 5 (busy), a missing table, or the right message in an error that did not come
    // from SQLite.
    const Case cases[] = {
        {sqlite_error(1, 1, "no such index: ix_edges_to_kind"), "SELECT 1 FROM edges WHERE to_id = ?1"},
        {sqlite_error(1, 1, "no such index: ix_edges_from_kind"), std::nullopt},
        {sqlite_error(5, 5, "no such index: ix_edges_to_kind"), std::nullopt},
        {sqlite_error(1, 1, "no such table: edges"), std::nullopt},
        {base::Error("no such index: ix_edges_to_kind"), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(without_absent_index(kSql, c.error), c.plain) << c.error.joined();
    // A statement without INDEXED BY has nothing to strip, so the result is empty and not the same
    // text again.
    EXPECT_EQ(without_absent_index("SELECT 1 FROM edges", sqlite_error(1, 1, "no such index: x")), std::nullopt);
}

} // namespace
} // namespace quillmark::storage::query
