// The graph commands of the writer: entities with their tags and anchors, edges under the edge
// contract, anchored-edge replacement, briefing blocks and unresolved call sites.
#include <gtest/gtest.h>

#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

// Refusals by the writer's own checks start with this text. Errors raised by the database start
// with "sqlite error: " instead.
const std::string kGraphProtocol = "writer protocol violation: ";

// A run with a file, a module and two functions of plug-in "p" stored and committed.
class GraphTest : public ::testing::Test {
protected:
    // The run is begun and stays open, so tests can go on writing to it and call flush before they
    // read the tables. The module comes before f, which names it as parent, and both come before
    // the edge that joins them.
    void SetUp() override {
        w.ok(begin_cmd("r1"));
        w.ok(entity_cmd("core:file:a.py", std::nullopt, "core:file:a.py"));
        w.ok(entity_cmd("p:module:m"));
        w.ok(entity_cmd("p:function:f", "p:module:m"));
        w.ok(edge_cmd("contains", "p:module:m", "p:function:f"));
        // This function has no parent and no contains edge, so an edge to it starts from a clean
        // pair.
        w.ok(entity_cmd("p:function:g"));
    }
    // Commits what the run wrote so far and keeps the run open.
    void flush() { w.ok(cmd::FlushRunBatch{}); }

    WriterFixture w;
};

TEST_F(GraphTest, ReservedKindsBelongToCore) {
    // Each of these kinds is refused for plug-in "demo", and the message names the kind, the
    // plug-in and the whole id.
    for (const char* kind : {"file", "subsystem", "guidance"}) {
        auto c = entity_cmd(std::string("demo:") + kind + ":x");
        EXPECT_EQ(outcome_text(w.sender().request(std::move(c))),
                  kGraphProtocol + "QKRN-INFRA-RESERVED-ENTITY-KIND: entity kind \"" + kind +
                      "\" is reserved by core; plugin_id=\"demo\" cannot insert entity \"demo:" + kind + ":x\"");
    }
    // The same kind is accepted when the id belongs to core. The count of 1 over ids ending in
    // ":x" also shows that none of the three refused entities was stored.
    w.ok(entity_cmd("core:subsystem:x"));
    flush();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities WHERE id LIKE '%:x'"), 1);
}

TEST_F(GraphTest, UpsertKeepsFirstSightingAndSignature) {
    auto first = entity_cmd("p:function:h");
    first.first_seen_commit = "c1";
    first.created_at = "2026-01-01T00:00:00.000Z";
    w.ok(std::move(first));
    // The signature is set by a command of its own. The second upsert does not mention it and must
    // not clear it.
    w.ok(cmd::SetEntitySignature{"p:function:h", "sig-1"});
    // Each field that could change is given a new value, so the row shows which ones an upsert
    // overwrites.
    auto second = entity_cmd("p:function:h");
    second.entity.name = "renamed";
    second.first_seen_commit = "c2";
    second.last_seen_commit = "c2";
    second.created_at = "2026-02-02T00:00:00.000Z";
    second.updated_at = "2026-02-02T00:00:00.000Z";
    w.ok(std::move(second));
    flush();
    // Read in pieces, the text is the new name, first seen "c1", last seen "c2", created in
    // January, updated in February and the signature. First commit and creation time stay, the
    // rest follows the newer write.
    EXPECT_EQ(w.text("SELECT name || first_seen_commit || last_seen_commit || created_at || updated_at || signature "
                     "FROM entities WHERE id = 'p:function:h'"),
              "renamedc1c22026-01-01T00:00:00.000Z2026-02-02T00:00:00.000Zsig-1");
}

TEST_F(GraphTest, TagsOfAPluginAreReplacedWhole) {
    // The same entity sent under plug-in "q". Its tag belongs to "q" and has to outlast the tag
    // changes that "p" makes later.
    auto foreign = entity_cmd("p:function:f", "p:module:m");
    foreign.entity.plugin_id = "q";
    foreign.tags = {"kept"};
    w.ok(std::move(foreign));
    auto tagged = entity_cmd("p:function:f", "p:module:m");
    // The repeated "a" is stored once and does not make the command fail.
    tagged.tags = {"a", "a", "b"};
    w.ok(std::move(tagged));
    flush();
    // The inner query sorts the rows, so the joined text can be compared directly.
    const std::string tags =
        "SELECT group_concat(plugin_id || '/' || tag, ',') FROM (SELECT * FROM entity_tags ORDER BY plugin_id, tag)";
    EXPECT_EQ(w.text(tags), "p/a,p/b,q/kept");
    auto again = entity_cmd("p:function:f", "p:module:m");
    // One new tag replaces both tags of "p": "a" and "b" go although nothing removed them by name,
    // while "q/kept" stays.
    again.tags = {"c"};
    w.ok(std::move(again));
    flush();
    EXPECT_EQ(w.text(tags), "p/c,q/kept");
}

// One edge from m to f and the answer expected for it. An absent start or end is sent as no value
// at all, which the contract tells apart from a number.
struct EdgeCase {
    const char* kind;
    EdgeConfidence confidence;
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    const char* refusal; // empty: stored
};

TEST_F(GraphTest, EdgeContract) {
    // The list of known kinds ends the message for an unknown kind. It is kept apart because it is
    // long and is added to the expected text of that case only.
    const std::string known =
        R"(["contains", "in_subsystem", "guides", "emits_finding"] + ["calls", "references", "imports", )"
        R"("implements", "decorates", "inherits_from", "derives"])";
    // Structural kinds such as contains must be resolved and have no byte range. Anchored kinds
    // such as calls need both offsets and may not be inferred. Half a range, like start 10 with no
    // end, is refused for either group.
    const std::vector<EdgeCase> cases = {
        {"contains", EdgeConfidence::Resolved, {}, {}, ""},
        {"contains", EdgeConfidence::Ambiguous, {}, {},
         "QKRN-INFRA-EDGE-CONFIDENCE-CONTRACT: structural edge kind \"contains\" MUST carry confidence=resolved; got "
         "confidence=Ambiguous for (p:module:m -> p:function:f)"},
        {"guides", EdgeConfidence::Resolved, 1, {},
         "QKRN-INFRA-EDGE-SOURCE-RANGE-CONTRACT: edge kind \"guides\" MUST have NULL source_byte_start/end; got "
         "start=Some(1) end=None for (p:module:m -> p:function:f)"},
        {"calls", EdgeConfidence::Resolved, 10, {},
         "QKRN-INFRA-EDGE-SOURCE-RANGE-CONTRACT: edge kind \"calls\" MUST have Some source_byte_start AND "
         "source_byte_end; got start=Some(10) end=None for (p:module:m -> p:function:f)"},
        {"imports", EdgeConfidence::Inferred, 1, 2,
         "QKRN-INFRA-EDGE-CONFIDENCE-CONTRACT: inferred-tier edges are query-time-only at scan time; got "
         "confidence=inferred for anchored edge kind \"imports\" (p:module:m -> p:function:f)"},
        {"calls", EdgeConfidence::Resolved, 20, 10, ""}, // offsets are not compared
        {"overrides", EdgeConfidence::Resolved, {}, {},
         "QKRN-INFRA-EDGE-UNKNOWN-KIND: edge kind \"overrides\" not in the writer ontology; known kinds: "},
    };
    std::uint64_t refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        auto outcome = w.sender().request(edge_cmd(c.kind, "p:module:m", "p:function:f", c.confidence, c.start, c.end));
        // An empty refusal text means the edge must be accepted, which outcome_text gives as "ok".
        std::string expected = *c.refusal ? kGraphProtocol + c.refusal : "ok";
        if (std::string(c.kind) == "overrides") expected += known;
        EXPECT_EQ(outcome_text(outcome), expected);
        refused += *c.refusal ? 1 : 0;
        // The counter of dropped edges rises by one with each refusal and stands still for an
        // accepted edge. Over the seven cases it ends at 5.
        EXPECT_EQ(w.dropped_edges(), refused);
    }
    flush();
    // The accepted contains edge has the same kind and ends as the one from SetUp, so both are one
    // row. The accepted calls edge is the second.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM edges"), 2); // the run's own contains edge and the calls edge
    // One case sent an ambiguous contains edge, but it was refused, and refused edges do not count
    // as ambiguous.
    EXPECT_EQ(w.ambiguous_edges(), 0u);
}

TEST_F(GraphTest, LastObservationOfAnEdgeWins) {
    // The same kind and ends are sent twice with different confidence and range, so the second
    // must update the row of the first.
    w.ok(edge_cmd("calls", "p:function:f", "p:function:g", EdgeConfidence::Ambiguous, 1, 5));
    EXPECT_EQ(w.ambiguous_edges(), 1u);
    w.ok(edge_cmd("calls", "p:function:f", "p:function:g", EdgeConfidence::Resolved, 7, 9));
    // The counter records what was observed, so it stays at 1 although the stored edge is resolved
    // by now.
    EXPECT_EQ(w.ambiguous_edges(), 1u);
    flush();
    // Confidence and start offset both come from the second write.
    EXPECT_EQ(w.text("SELECT confidence || source_byte_start FROM edges WHERE kind = 'calls'"), "resolved7");
}

TEST_F(GraphTest, SourceFileAnchors) {
    // The module names itself as its source file. It is refused for its kind and not as missing,
    // so an entity may be its own anchor if it is a file, as the one in SetUp is.
    auto self_module = entity_cmd("p:module:n", std::nullopt, "p:module:n");
    EXPECT_EQ(outcome_text(w.sender().request(std::move(self_module))),
              kGraphProtocol + "QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: InsertEntity source_file_id \"p:module:n\" MUST "
                          "reference a source-anchor entity with kind in [\"file\"]; got kind=\"module\"");
    auto edge = edge_cmd("calls", "p:function:f", "p:function:g", EdgeConfidence::Resolved, 1, 2);
    // The module exists, so the anchor is found, but only an entity of kind file may serve.
    edge.edge.source_file_id = "p:module:m";
    EXPECT_EQ(outcome_text(w.sender().request(std::move(edge))),
              kGraphProtocol + "QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: InsertEdge source_file_id \"p:module:m\" MUST "
                          "reference a source-anchor entity with kind in [\"file\"]; got kind=\"module\"");
    // A refused anchor does not count as a dropped edge, unlike the refusals of the edge contract.
    EXPECT_EQ(w.dropped_edges(), 0u);
    // An anchor that is in no table gets a different code from one of the wrong kind.
    EXPECT_EQ(outcome_text(w.sender().request(entity_cmd("p:function:k", std::nullopt, "core:file:gone.py"))),
              kGraphProtocol + "QKRN-INFRA-SOURCE-FILE-MISSING: InsertEntity source_file_id \"core:file:gone.py\" does "
                          "not reference an existing entity");
    // An anchor written earlier in the same batch counts.
    w.ok(entity_cmd("p:function:k", std::nullopt, "core:file:a.py"));
}

TEST_F(GraphTest, ReplaceAnchoredEdgesKeepsStructuralOnes) {
    // Two anchored kinds tied to the file, both of which the replacement must remove.
    for (const char* kind : {"calls", "imports"}) {
        auto edge = edge_cmd(kind, "p:module:m", "p:function:f", EdgeConfidence::Resolved, 1, 2);
        edge.edge.source_file_id = "core:file:a.py";
        w.ok(std::move(edge));
    }
    // A structural edge with the same source file. It stays because of its kind, so the file alone
    // does not decide what is removed. It shares its key with the edge from SetUp, which leaves
    // one row.
    auto contains = edge_cmd("contains", "p:module:m", "p:function:f");
    contains.edge.source_file_id = "core:file:a.py";
    w.ok(std::move(contains));
    // Nothing was flushed before this, so the replacement also reaches edges written earlier in
    // the still open batch.
    w.ok(cmd::ReplaceAnchoredEdgesForSourceFile{"core:file:a.py"});
    flush();
    EXPECT_EQ(w.text("SELECT group_concat(kind) FROM edges"), "contains");
    // The command checks its file id like the inserts do, and the message carries its own name in
    // place of theirs.
    EXPECT_EQ(outcome_text(w.sender().request(cmd::ReplaceAnchoredEdgesForSourceFile{"p:module:m"})),
              kGraphProtocol + "QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: ReplaceAnchoredEdgesForSourceFile source_file_id "
                          "\"p:module:m\" MUST reference a source-anchor entity with kind in [\"file\"]; got "
                          "kind=\"module\"");
}

TEST_F(GraphTest, BriefingBlockFollowsTheVerdict) {
    for (const char* id : {"p:function:f", "p:function:g"}) {
        // The function f is sent again with its parent, so this update leaves it under the module.
        // Both functions get the path by which the command finds them.
        auto c = entity_cmd(id, std::string(id) == "p:function:f" ? std::optional<std::string>("p:module:m") : std::nullopt);
        c.entity.source_file_path = "a.py";
        c.entity.properties = R"({"x":1})";
        w.ok(std::move(c));
    }
    // Taken before the first call, to show below that none of the five calls commits by itself.
    const std::uint64_t commits = w.commits();
    // The result counts the entities that changed. A new reason changes both, the same reason
    // again changes none, another reason changes both, and no reason lifts the block from both,
    // after which lifting it again returns 0.
    EXPECT_EQ(w.ok(cmd::ReconcileBriefingBlockForSourceFile{"a.py", "secret found"}), 2u);
    EXPECT_EQ(w.ok(cmd::ReconcileBriefingBlockForSourceFile{"a.py", "secret found"}), 0u);
    EXPECT_EQ(w.ok(cmd::ReconcileBriefingBlockForSourceFile{"a.py", "other reason"}), 2u);
    EXPECT_EQ(w.ok(cmd::ReconcileBriefingBlockForSourceFile{"a.py", std::nullopt}), 2u);
    EXPECT_EQ(w.ok(cmd::ReconcileBriefingBlockForSourceFile{"a.py", std::nullopt}), 0u);
    EXPECT_EQ(w.commits(), commits);
    flush();
    // The block lives beside the entity's other properties. After it is lifted they read exactly
    // as they were first written.
    EXPECT_EQ(w.text("SELECT group_concat(properties, ' ') FROM entities WHERE source_file_path = 'a.py'"),
              R"({"x":1} {"x":1})");
}

// Sites differ only in key and anchor, so two sites with the same key are a true duplicate.
UnresolvedCallSiteRecord site(const std::string& key, std::optional<std::string> file = "core:file:a.py") {
    return UnresolvedCallSiteRecord{key, 0, std::move(file), 1, 2, "helper()", "2026-01-01T00:00:00.000Z"};
}

TEST_F(GraphTest, UnresolvedCallSitesAreReplacedWhole) {
    // The second call for the same caller removes k1 and k2 and stores k3 with the new content
    // hash "h2". A site without an anchor is accepted.
    w.ok(cmd::ReplaceUnresolvedCallSitesForCaller{"p:function:f", "h1", {site("k1"), site("k2")}});
    w.ok(cmd::ReplaceUnresolvedCallSitesForCaller{"p:function:f", "h2", {site("k3", std::nullopt)}});
    flush();
    EXPECT_EQ(w.text("SELECT group_concat(site_key || caller_content_hash) FROM entity_unresolved_call_sites"), "k3h2");

    // A refused anchor deletes nothing; a duplicate key fails and undoes the whole replacement.
    EXPECT_NE(outcome_text(w.sender().request(cmd::ReplaceUnresolvedCallSitesForCaller{
                               "p:function:f", "h3", {site("k4"), site("k5", "p:module:m")}}))
                  .find("QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: ReplaceUnresolvedCallSitesForCaller source_file_id"),
              std::string::npos);
    // The second "k4" fails in the database after the old rows were replaced, so k3 can still be
    // there only if the deletion is undone together with the first "k4".
    auto duplicate =
        w.sender().request(cmd::ReplaceUnresolvedCallSitesForCaller{"p:function:f", "h3", {site("k4"), site("k4")}});
    ASSERT_FALSE(duplicate.ok());
    EXPECT_TRUE(find_storage_error(duplicate.error())->is<StorageError::Sqlite>());
    flush();
    EXPECT_EQ(w.text("SELECT group_concat(site_key) FROM entity_unresolved_call_sites"), "k3");
    // An empty list is a valid replacement: it clears the caller's sites.
    w.ok(cmd::ReplaceUnresolvedCallSitesForCaller{"p:function:f", "h4", {}});
    flush();
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entity_unresolved_call_sites"), 0);
}

// Uses a writer of its own and not the shared fixture, so the index starts empty and the final
// query can list each entity there is.
TEST(WriterGraph, AFailedEntityLeavesNothingHalfWritten) {
    WriterFixture w;
    // A tag the database refuses fails the command after its entity upsert has run.
    QM_ASSERT_OK(w.reader().execute_batch("CREATE TRIGGER refuse_tag BEFORE INSERT ON entity_tags WHEN NEW.tag = "
                                          "'bad' BEGIN SELECT RAISE(ABORT, 'tag refused'); END;"));
    w.ok(begin_cmd("r1"));
    auto c = entity_cmd("p:function:new");
    // The accepted tag comes first, so the failure arrives in the middle of the tag list.
    c.tags = {"good", "bad"};
    EXPECT_EQ(outcome_text(w.sender().request(std::move(c))), "sqlite error: tag refused");
    // The failed command leaves the run open and usable. A later entity in the same run is stored,
    // and the commit brings in that one alone.
    w.ok(entity_cmd("p:function:other"));
    w.ok(commit_cmd("r1"));
    EXPECT_EQ(w.text("SELECT group_concat(id) FROM entities"), "p:function:other");
    // The tag "good" is gone as well, so the failed command was undone as a whole and not only
    // from the refused tag onwards.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entity_tags"), 0);
}

} // namespace
} // namespace quillmark::storage::testing
