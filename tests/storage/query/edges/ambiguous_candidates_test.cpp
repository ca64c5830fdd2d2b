// The per-connection candidate table: answers as a scan of every ambiguous edge would, follows
// writes of this and other connections, and falls back to the scan where it cannot be built.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "storage/cache/inferred_edges_cache.h"
#include "storage/query/edges/ambiguous_candidates.h"
#include "storage/query/edges/call_edges.h"
#include "storage/support/query_fixture.h"
#include "storage/writer/writer.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

std::vector<std::string> naming(Connection& conn, const std::string& id, CandidateFamily family) {
    std::vector<std::string> out;
    for (const auto& e : QM_ASSERT_OK(ambiguous_edges_naming(conn, id, family))) out.push_back(e.kind + " " + e.from_id + ">" + e.to_id);
    return out;
}

// The edges named, and how the call found them: "scan" (read every ambiguous edge), "built"
// (filled the table, then asked it) or "table" (asked a table that was already there).
struct Answer {
    std::vector<std::string> edges;
    std::string route;
};

int record_statement(unsigned, void* texts, void*, void* text) {
    const char* sql = static_cast<const char*>(text);
    if (sql != nullptr && !(sql[0] == '-' && sql[1] == '-')) static_cast<std::vector<std::string>*>(texts)->push_back(sql);
    return 0;
}

Answer answer(Connection& conn, const std::string& id) {
    std::vector<std::string> texts;
    sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, record_statement, &texts);
    Answer out{naming(conn, id, CandidateFamily::Calls), ""};
    sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
    auto ran = [&](std::string_view part) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != t.npos; });
    };
    const bool filled = ran("SELECT kind, from_id, properties FROM edges");
    const bool asked = ran("FROM temp.qm_candidates WHERE candidate_hash");
    out.route = filled && asked ? "built" : asked ? "table" : "scan";
    return out;
}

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
    EXPECT_EQ(naming(index.conn(), "Q", CandidateFamily::Calls), (std::vector<std::string>{"calls A>P", "calls B>P"}));
    EXPECT_EQ(naming(index.conn(), "Q", CandidateFamily::Relations), std::vector<std::string>{"inherits_from A>P"});
    EXPECT_EQ(naming(index.conn(), "C", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"});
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
        naming(index.conn(), "C", CandidateFamily::Calls);
        EXPECT_LE(counter.count(), 6);
    }
    index.sql("UPDATE edges SET properties = '{\"candidates\":[\"A\"]}' WHERE from_id = 'B' AND kind = 'calls'");
    for (int call = 0; call < 3; ++call) {
        EXPECT_TRUE(naming(index.conn(), "C", CandidateFamily::Calls).empty()) << call;
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"}) << call;
    }

    // Another process writes edges inside an analyze run, whose row says when it has ended.
    Connection other = open_writer(index.dir() / "quillmark.db");
    QM_ASSERT_OK(other.execute_batch(
        "BEGIN; INSERT INTO edges (kind, from_id, to_id, properties, confidence) VALUES ('calls', 'C', 'P', "
        "'{\"candidates\":[\"A\"]}', 'ambiguous'); INSERT INTO runs (id, started_at, completed_at, config, stats, "
        "status) VALUES ('r1', 'unix:1', 'unix:2', '{}', '{}', 'completed'); COMMIT;"));
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}))
            << call;
    // A rolled-back write leaves nothing stale behind.
    QM_ASSERT_OK(index.conn().execute_batch("BEGIN; DELETE FROM edges WHERE from_id = 'C';"));
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), std::vector<std::string>{"calls B>P"}) << call;
    QM_ASSERT_OK(index.conn().execute_batch("ROLLBACK;"));
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(index.conn(), "A", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}))
            << call;
}

// A pooled reader beside the session's writer: summary-cache commits move data_version on every
// connection, yet only an edge write makes the table be built again.
TEST(AmbiguousCandidatesTest, ACacheRefreshKeepsTheTableAndAnEdgeWriteRebuildsIt) {
    QueryIndex index;
    edges(index);
    Connection reader = QM_ASSERT_OK(Connection::open(index.dir() / "quillmark.db", OpenMode::ReadOnly));
    auto writer = QM_ASSERT_OK(writer::spawn_writer(index.dir() / "quillmark.db", 50, 16));
    naming(reader, "C", CandidateFamily::Calls);
    naming(reader, "C", CandidateFamily::Calls);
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
    EXPECT_TRUE(QM_ASSERT_OK(writer.sender.request(
        writer::cmd::TouchSummaryCache{{"A", "h", "leaf-v1", "m", "guidance-empty"}, "unix:2"})));
    EXPECT_EQ(cheap(), built);

    QM_ASSERT_OK(writer.sender.request(writer::cmd::BeginRun{"r1", "unix:3", "{}", std::nullopt}));
    EdgeRecord edge;
    edge.kind = "calls";
    edge.from_id = "C";
    edge.to_id = "P";
    edge.properties = R"({"candidates":["C"]})";
    edge.confidence = EdgeConfidence::Ambiguous;
    edge.source_byte_start = 0;
    edge.source_byte_end = 1;
    QM_ASSERT_OK(writer.sender.request(writer::cmd::InsertEdge{edge}));
    QM_ASSERT_OK(writer.sender.request(writer::cmd::FlushRunBatch{}));
    // While the run is in progress the calls see what it has committed.
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(naming(reader, "C", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}));
    QM_ASSERT_OK(writer.sender.request(writer::cmd::CommitRun{"r1", writer::RunStatus::Completed, "unix:4", "{}"}));
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(naming(reader, "C", CandidateFamily::Calls), (std::vector<std::string>{"calls B>P", "calls C>P"}));
}

const std::vector<std::string> kNamedByB{"calls B>P"};
const std::vector<std::string> kNamedByBAndC{"calls B>P", "calls C>P"};

// The row of an analyze run that was killed stays "running" for good. Nothing commits then, so
// the table is built and trusted; a commit of another connection (a live run goes on writing)
// makes it be built again, and so does the run's end.
TEST(AmbiguousCandidatesTest, ARunLeftRunningIsTrustedUntilAnotherConnectionCommits) {
    QueryIndex index;
    edges(index);
    Connection other = open_writer(index.dir() / "quillmark.db");
    QM_ASSERT_OK(other.execute_batch("INSERT INTO runs (id, started_at, config, stats, status) VALUES ('killed', "
                                     "'unix:1', '{}', '{}', 'running');"));
    struct Call {
        const char* other_writes;
        const char* route;
        const std::vector<std::string>& edges;
    };
    const Call calls[] = {
        {nullptr, "scan", kNamedByB}, // the first sight of the index only notes its version
        {nullptr, "built", kNamedByB},
        {nullptr, "table", kNamedByB},
        {nullptr, "table", kNamedByB},
        {"INSERT INTO edges (kind, from_id, to_id, properties, confidence) VALUES ('calls', 'C', 'P', "
         "'{\"candidates\":[\"C\"]}', 'ambiguous');",
         "scan", kNamedByBAndC},
        {nullptr, "built", kNamedByBAndC},
        {nullptr, "table", kNamedByBAndC},
        {"UPDATE runs SET status = 'failed', completed_at = 'unix:2' WHERE id = 'killed';", "scan", kNamedByBAndC},
        {nullptr, "built", kNamedByBAndC},
        {nullptr, "table", kNamedByBAndC},
    };
    int call = 0;
    for (const auto& s : calls) {
        if (s.other_writes) QM_ASSERT_OK(other.execute_batch(s.other_writes));
        const Answer got = answer(index.conn(), "C");
        EXPECT_EQ(got.route, s.route) << "call " << call;
        EXPECT_EQ(got.edges, s.edges) << "call " << call;
        ++call;
    }
}

TEST(AmbiguousCandidatesTest, InferredEdgesOfThisProcessLeaveTheTableStanding) {
    QueryIndex index;
    edges(index);
    index.run("r0");
    Connection reader = QM_ASSERT_OK(Connection::open(index.dir() / "quillmark.db", OpenMode::ReadOnly));
    auto writer = QM_ASSERT_OK(writer::spawn_writer(index.dir() / "quillmark.db", 50, 16));
    for (const char* route : {"scan", "built", "table"}) EXPECT_EQ(answer(reader, "C").route, route);

    // An inferred edge is never ambiguous: the table still answers, and answers the same.
    const cache::InferredEdgeCacheEntry inference{"A", "h", "m", "v1", "[]", 0.0, 1, "unix:1", "unix:1"};
    const writer::InferredEdge inferred{"A", "C", R"({"inference_cache_key":"A|h|m|v1"})", std::nullopt, 0, 1};
    QM_ASSERT_OK(writer.sender.request(writer::cmd::InsertInferredEdges{inference, {inferred}}));
    for (int call = 0; call < 2; ++call) {
        const Answer got = answer(reader, "C");
        EXPECT_EQ(got.route, "table") << call;
        EXPECT_EQ(got.edges, kNamedByB) << call;
    }
}

TEST(AmbiguousCandidatesTest, AQueryOnlyConnectionReadsTheEdgesDirectly) {
    QueryIndex index;
    edges(index);
    QM_ASSERT_OK(index.conn().execute_batch("PRAGMA query_only = ON;"));
    EXPECT_EQ(naming(index.conn(), "Q", CandidateFamily::Calls), (std::vector<std::string>{"calls A>P", "calls B>P"}));
    Connection read_only = QM_ASSERT_OK(Connection::open(index.dir() / "quillmark.db", OpenMode::ReadOnly));
    EXPECT_EQ(naming(read_only, "Q", CandidateFamily::Relations), std::vector<std::string>{"inherits_from A>P"});
    EXPECT_EQ(QM_ASSERT_OK(callers_of(read_only, "C", EdgeConfidence::Ambiguous)).size(), 1u);
}

} // namespace
} // namespace quillmark::storage::query
