// What the writer keeps of one transaction: a source file found to be a file entity is not looked
// up again, and a plug-in with no stored tags skips the tag replacement; neither outlives a change
// of the entity, a rollback or another writer's commit.
#include <gtest/gtest.h>

#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

const std::string kProtocol = "writer protocol violation: ";
const std::string kFile = "core:file:a.py";

cmd::InsertEdge anchored_edge(const std::string& from, const std::string& to) {
    auto edge = edge_cmd("calls", from, to, EdgeConfidence::Resolved, 1, 2);
    edge.edge.source_file_id = kFile;
    return edge;
}

std::string missing_text(const std::string& context) {
    return kProtocol + "QKRN-INFRA-SOURCE-FILE-MISSING: " + context + " \"" + kFile +
           "\" does not reference an existing entity";
}

// A run with the file, and two functions anchored on it: the anchor is known in the open batch.
class TransactionFacts : public ::testing::Test {
protected:
    void SetUp() override {
        w.ok(begin_cmd("r1"));
        w.ok(entity_cmd(kFile, std::nullopt, kFile));
        w.ok(entity_cmd("p:function:f", std::nullopt, kFile));
        w.ok(entity_cmd("p:function:g", std::nullopt, kFile));
    }

    WriterFixture w;
};

TEST_F(TransactionFacts, AFileWrittenAgainAsAnotherKindIsNoLongerAnAnchor) {
    auto module = entity_cmd(kFile);
    module.entity.kind = "module";
    w.ok(std::move(module));
    EXPECT_EQ(outcome_text(w.sender().request(anchored_edge("p:function:f", "p:function:g"))),
              kProtocol + "QKRN-INFRA-SOURCE-FILE-KIND-CONTRACT: InsertEdge source_file_id \"" + kFile +
                  "\" MUST reference a source-anchor entity with kind in [\"file\"]; got kind=\"module\"");
}

TEST_F(TransactionFacts, AKindChangeUndoneWithItsCommandLeavesTheFileAnAnchor) {
    w.ok(commit_cmd("r1"));
    QM_ASSERT_OK(w.reader().execute_batch("CREATE TRIGGER refuse_tag BEFORE INSERT ON entity_tags WHEN NEW.tag = "
                                          "'bad' BEGIN SELECT RAISE(ABORT, 'tag refused'); END;"));
    w.ok(begin_cmd("r2"));
    w.ok(entity_cmd("p:function:h", std::nullopt, kFile));
    auto module = entity_cmd(kFile);
    module.entity.kind = "module";
    module.tags = {"bad"};
    EXPECT_EQ(outcome_text(w.sender().request(std::move(module))), "sqlite error: tag refused");
    w.ok(anchored_edge("p:function:f", "p:function:g"));
    w.ok(commit_cmd("r2"));
    EXPECT_EQ(w.text("SELECT kind FROM entities WHERE id = '" + kFile + "'"), "file");
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM edges WHERE kind = 'calls'"), 1);
}

TEST_F(TransactionFacts, AFileRolledBackIsMissingInTheNextRun) {
    w.ok(cmd::FailRun{"r1", "2026-01-01T01:00:00.000Z", "plug-in crashed"});
    w.ok(begin_cmd("r2"));
    EXPECT_EQ(outcome_text(w.sender().request(anchored_edge("p:function:f", "p:function:g"))),
              missing_text("InsertEdge source_file_id"));
    EXPECT_EQ(outcome_text(w.sender().request(entity_cmd("p:function:h", std::nullopt, kFile))),
              missing_text("InsertEntity source_file_id"));
}

TEST_F(TransactionFacts, AFileAnotherWriterDeletedIsMissingInTheNextRun) {
    w.ok(commit_cmd("r1"));
    QM_ASSERT_OK(w.reader().execute_batch("PRAGMA foreign_keys = ON; DELETE FROM entities WHERE source_file_id = '" +
                                          kFile + "' AND id <> '" + kFile + "'; DELETE FROM entities WHERE id = '" +
                                          kFile + "';"));
    w.ok(begin_cmd("r2"));
    w.ok(entity_cmd("p:function:f"));
    w.ok(entity_cmd("p:function:g"));
    EXPECT_EQ(outcome_text(w.sender().request(anchored_edge("p:function:f", "p:function:g"))),
              missing_text("InsertEdge source_file_id"));
}

// The tag replacement skipped for a plug-in without tags must still clear the tags it has.
TEST_F(TransactionFacts, AnEntityWrittenWithoutTagsLosesThePluginsTags) {
    const std::string tags =
        "SELECT COALESCE(group_concat(entity_id || '/' || tag, ','), '') FROM (SELECT * FROM entity_tags ORDER BY "
        "entity_id, tag)";
    // Tags written in the transaction that found the plug-in without any.
    auto tagged = entity_cmd("p:function:f", std::nullopt, kFile);
    tagged.tags = {"a"};
    w.ok(std::move(tagged));
    w.ok(entity_cmd("p:function:f", std::nullopt, kFile));
    w.ok(cmd::FlushRunBatch{});
    EXPECT_EQ(w.text(tags), "");

    // Tags stored before the transaction began, of this entity and of another one.
    for (const char* id : {"p:function:f", "p:function:g"}) {
        auto c = entity_cmd(id, std::nullopt, kFile);
        c.tags = {"b"};
        w.ok(std::move(c));
    }
    w.ok(cmd::FlushRunBatch{});
    EXPECT_EQ(w.text(tags), "p:function:f/b,p:function:g/b");
    w.ok(entity_cmd("p:function:f", std::nullopt, kFile));
    w.ok(commit_cmd("r1"));
    EXPECT_EQ(w.text(tags), "p:function:g/b");
}

// A rolled-back tag leaves the plug-in without tags again, and a later run finds it so.
TEST_F(TransactionFacts, TagsRolledBackAreGoneAndLaterTagsAreReplaced) {
    auto tagged = entity_cmd("p:function:f", std::nullopt, kFile);
    tagged.tags = {"a"};
    w.ok(std::move(tagged));
    w.ok(cmd::FailRun{"r1", "2026-01-01T01:00:00.000Z", "plug-in crashed"});
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entity_tags"), 0);
    w.ok(begin_cmd("r2"));
    w.ok(entity_cmd(kFile, std::nullopt, kFile));
    auto again = entity_cmd("p:function:f", std::nullopt, kFile);
    again.tags = {"c"};
    w.ok(std::move(again));
    w.ok(entity_cmd("p:function:f", std::nullopt, kFile));
    w.ok(commit_cmd("r2"));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entity_tags"), 0);
}

} // namespace
} // namespace quillmark::storage::testing
