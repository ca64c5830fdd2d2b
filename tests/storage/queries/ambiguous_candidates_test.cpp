// The per-connection candidate table: answers as a scan of every ambiguous edge would, follows
// writes of this and other connections, and falls back to the scan where it cannot be built.
#include <gtest/gtest.h>

#include "storage/queries/ambiguous_candidates.h"
#include "storage/queries/call_edges.h"
#include "storage/support/query_fixture.h"
#include "storage/writer/writer.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Each edge reads as "kind from>to", where to is the stored target and not the candidate asked
// about. The order of the result is kept, so comparisons check it as well.
std::vector<std::string> naming(Connection& conn, const std::string& id, CandidateFamily family) {
    std::vector<std::string> out;
    for (const auto& e : QM_ASSERT_OK(ambiguous_edges_naming(conn, id, family))) out.push_back(e.kind + " " + e.from_id + ">" + e.to_id);
    return out;
}

// Q is named by two ambiguous calls, one inherits_from and one references edge, and C by a single
// ambiguous call. The same index is handed back, not a copy.
QueryIndex& edges(QueryIndex& index) {
    for (const char* id : {"A", "B", "C", "P", "Q"}) index.entity({.id = id});
    index.edges({
        {.kind = "calls", .from = "B", .to = "P", .confidence = "ambiguous", .properties = R"({"candidates":["Q","C"]})"},
        {.kind = "calls", .from = "A", .to = "P", .confidence = "ambiguous", .properties = R"({"candidates":["Q"]})"},
        {.kind = "calls", .from = "A", .to = "Q", .properties = R"({"candidates":["C"]})"}, // resolved: never
        {.kind = "inherits_from", .from = "A", .to = "P", .confidence = "ambiguous",
         .properties = R"({"candidates":["Q"]})"},
        {.kind = "references", .from = "C", .to = "P", .confidence = "ambiguous", .properties = R"({"candidates":["Q"]})"},
    });
    return index;
}

TEST(AmbiguousCandidatesTest, FindsTheEdgesOfOneFamilyInKeyOrder) {
    QueryIndex index;
    edges(index);
    // B's edge was inserted before A's, yet A>P comes first: the order follows the key, not the
    // insertion.
    EXPECT_EQ(naming(index.conn(), "Q", CandidateFamily::Calls), (std::vector<std::string>{"calls A>P", "calls B>P"}));
    // The references edge C>P names Q too, but belongs to neither family, so it must not show up
    // here.
    EXPECT_EQ(naming(index.conn(), "Q", CandidateFamily::Relations), std::vector<std::string>{"inherits_from A>P"});
    EXPECT_EQ(naming(index.conn(), "C", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"});
    // P is the stored target of these edges but stands in no candidate list, and a stored target
    // alone does not count as being named.
    EXPECT_TRUE(naming(index.conn(), "P", CandidateFamily::Calls).empty());
}

TEST(AmbiguousCandidatesTest, FollowsWritesOfThisConnectionAndOthers) {
    QueryIndex index;
    edges(index);
    // The first call reads every ambiguous edge; the second, the index unchanged, builds the table.
    EXPECT_EQ(naming(index.conn(), "C", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"});
    EXPECT_EQ(naming(index.conn(), "C", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"});
    {
        // Built once, then only checked: a further call reads no edge beyond the ones it names.
        StatementCounter counter(index.conn());
        // The answer is dropped because only the number of statements matters here; the counter is
        // created after the two calls above, so their work is not included.
        naming(index.conn(), "C", CandidateFamily::Calls);
        EXPECT_LE(counter.count(), 6);
    }
    // Moves the edge from candidate C to candidate A, so a stale table would show up twice: C
    // would keep the edge and A would lack it. Repeating the calls checks the answer whichever way
    // each call obtains it.
    index.sql("UPDATE edges SET properties = '{\"candidates\":[\"A\"]}' WHERE from_id = 'B' AND kind = 'calls'");
    for (int call = 0; call < 3; ++call) {
        EXPECT_TRUE(naming(index.conn(), "C", CandidateFamily::Calls).empty()) << call;
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"}) << call;
    }

    // Another process writes edges inside an analyze run, whose row says when it has ended.
    Connection other = open_writer(index.dir() / "quillmark.db");
    // The edge and the completed run row are committed in one transaction, so the first connection
    // sees both or neither.
    QM_ASSERT_OK(other.execute_batch(
        "BEGIN; INSERT INTO edges (kind, from_id, to_id, properties, confidence) VALUES ('calls', 'C', 'P', "
        "'{\"candidates\":[\"A\"]}', 'ambiguous'); INSERT INTO runs (id, started_at, completed_at, config, stats, "
        "status) VALUES ('r1', 'unix:1', 'unix:2', '{}', '{}', 'completed'); COMMIT;"));
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}))
            << call;
    // A rolled-back write leaves nothing stale behind.
    QM_ASSERT_OK(index.conn().execute_batch("BEGIN; DELETE FROM edges WHERE from_id = 'C';"));
    // These calls run inside the open transaction and must reflect its own uncommitted delete.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"}) << call;
    QM_ASSERT_OK(index.conn().execute_batch("ROLLBACK;"));
    // The edge from C is back after the rollback. Anything remembered from inside the transaction
    // would still lack it.
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}))
            << call;
}

// A pooled reader beside the session's writer: summary-cache commits move data_version on every
// connection, yet only an edge write makes the table be built again.
TEST(AmbiguousCandidatesTest, ACacheRefreshKeepsTheTableAndAnEdgeWriteRebuildsIt) {
    QueryIndex index;
    edges(index);
    // A read-only connection can still fill a temp table in SQLite, since temp tables live outside
    // the database file.
    Connection reader = QM_ASSERT_OK(Connection::open(index.dir() / "quillmark.db", OpenMode::ReadOnly));
    auto writer = QM_ASSERT_OK(writer::spawn_writer(index.dir() / "quillmark.db", 50, 16));
    // Two calls are needed before measuring: the first only scans, and the second builds the
    // table.
    naming(reader, "C", CandidateFamily::Calls);
    naming(reader, "C", CandidateFamily::Calls);
    // The counter lives inside the lambda, so each use counts from zero, and the answer is checked
    // along with the cost.
    auto cheap = [&] {
        StatementCounter counter(reader);
        EXPECT_EQ(naming(reader, "C", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"});
        return counter.count();
    };
    const auto built = cheap();

    cache::SummaryCacheEntry entry;
    entry.entity_id = "A";
    entry.content_hash = "h";
    entry.prompt_template_id = "leaf-v1";
    entry.model_tier = "m";
    entry.guidance_fingerprint = "guidance-empty";
    entry.summary_json = "{}";
    entry.created_at = entry.last_accessed_at = "unix:1";
    QM_ASSERT_OK(writer.sender.request(writer::cmd::UpsertSummaryCache{entry}));
    // The touch repeats the five key values of the entry just stored and expects true, so the
    // upsert has to come first.
    EXPECT_TRUE(QM_ASSERT_OK(writer.sender.request(
        writer::cmd::TouchSummaryCache{{"A", "h", "leaf-v1", "m", "guidance-empty"}, "unix:2"})));
    // The count must equal the baseline exactly, although two commits by the writer's connection
    // lie between the two measurements.
    EXPECT_EQ(cheap(), built);

    QM_ASSERT_OK(writer.sender.request(writer::cmd::BeginRun{"r1", "unix:3", "{}", std::nullopt}));
    EdgeRecord edge;
    edge.kind = "calls";
    edge.from_id = "C";
    edge.to_id = "P";
    // The edge starts at C and also names C as its candidate, so asking for C now has to return
    // "calls C>P" beside "calls B>P".
    edge.properties = R"({"candidates":["C"]})";
    edge.confidence = EdgeConfidence::Ambiguous;
    edge.source_byte_start = 0;
    edge.source_byte_end = 1;
    QM_ASSERT_OK(writer.sender.request(writer::cmd::InsertEdge{edge}));
    // The flush makes the edge visible to the reader while run r1 is still open; the loop below
    // depends on that.
    QM_ASSERT_OK(writer.sender.request(writer::cmd::FlushRunBatch{}));
    // While the run is in progress every call reads the edges themselves.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(naming(reader, "C", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}));
    // Ending the run changes no edge, so the answer must stay the same across the calls that
    // follow.
    QM_ASSERT_OK(writer.sender.request(writer::cmd::CommitRun{"r1", writer::RunStatus::Completed, "unix:4", "{}"}));
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(reader, "C", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}));
}

TEST(AmbiguousCandidatesTest, AQueryOnlyConnectionReadsTheEdgesDirectly) {
    QueryIndex index;
    edges(index);
    // With query_only on, SQLite refuses writes to temp tables as well, so the candidate table
    // cannot be filled. The answer must still be complete and in key order.
    QM_ASSERT_OK(index.conn().execute_batch("PRAGMA query_only = ON;"));
    EXPECT_EQ(naming(index.conn(), "Q", CandidateFamily::Calls), (std::vector<std::string>{"calls A>P", "calls B>P"}));
    Connection read_only = QM_ASSERT_OK(Connection::open(index.dir() / "quillmark.db", OpenMode::ReadOnly));
    EXPECT_EQ(naming(read_only, "Q", CandidateFamily::Relations), std::vector<std::string>{"inherits_from A>P"});
    // No edge is stored with C as its target. The one caller comes from the candidate list of B>P;
    // the resolved edge A>Q also lists C but is not counted.
    EXPECT_EQ(QM_ASSERT_OK(callers_of(read_only, "C", EdgeConfidence::Ambiguous)).size(), 1u);
}

} // namespace
} // namespace quillmark::storage::query
