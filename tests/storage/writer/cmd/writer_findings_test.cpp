// Findings through the writer: the upsert that keeps the operator's decisions, and the sweeps.
#include <gtest/gtest.h>

#include "storage/schema/migrations.h"
#include "storage/writer/run/sweeps.h"
#include "storage/support/query_fixture.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

// The defaults give a finding on f under an ordinary rule, so a test names only what matters to
// it. The message includes the run, which shows later whose write a row holds.
FindingRecord finding(const std::string& id, const std::string& run, const std::string& rule = "QKRN-X",
                      const std::string& entity = "p:function:f") {
    FindingRecord f;
    f.id = id;
    f.tool = "quillmark";
    f.tool_version = "1.2.0";
    f.run_id = run;
    f.rule_id = rule;
    f.kind = "defect";
    f.severity = "WARN";
    f.entity_id = entity;
    f.related_entities = f.evidence = f.supports = f.supported_by = "[]";
    f.properties = "{}";
    f.message = "raised by " + run;
    f.created_at = f.updated_at = "2026-01-01T00:00:00.000Z";
    return f;
}

// Runs a and b, with entities f (in a.py) and g (in b.py).
class FindingsTest : public ::testing::Test {
protected:
    // Both runs write the same two entities, so the second run updates them. The source paths
    // differ because the scoped secret sweep selects findings by the path of their entity.
    void SetUp() override {
        for (const char* run : {"a", "b"}) {
            w.ok(begin_cmd(run));
            for (const char* id : {"p:function:f", "p:function:g"}) {
                auto c = entity_cmd(id);
                c.entity.source_file_path = std::string(id) == "p:function:f" ? "a.py" : "b.py";
                w.ok(std::move(c));
            }
            w.ok(commit_cmd(run));
        }
    }
    // Sorts the ids so that the expected text does not depend on row order. The default condition
    // "1" matches each row, and group_concat over no rows gives NULL, which becomes an empty
    // string.
    std::string ids(const std::string& where = "1") {
        return w.text("SELECT group_concat(id) FROM (SELECT id FROM findings WHERE " + where + " ORDER BY id)")
            .value_or("");
    }
    WriterFixture w;
};

TEST_F(FindingsTest, RaisedAgainKeepsTheOperatorsState) {
    w.ok(cmd::PersistPostRunFinding{finding("f1", "a")});
    // The writer is idle and holds no lock: the operator's decision is written beside it.
    QM_ASSERT_OK(w.reader().execute_batch(
        "UPDATE findings SET status = 'acknowledged', suppression_reason = 'known', brindlet_issue_id = 'I-1';"));
    // The same id raised again under run b with a later creation time, so each column shows which
    // of the two writes it kept.
    auto second = finding("f1", "b");
    second.created_at = "2026-05-05T00:00:00.000Z";
    // InsertFinding is sent inside an open run, while PersistPostRunFinding above needed none.
    w.ok(begin_cmd("c"));
    w.ok(cmd::InsertFinding{second});
    w.ok(commit_cmd("c"));
    // The run and the message come from the second write. Status, reason, issue and creation time
    // stay as they were before it.
    EXPECT_EQ(w.text("SELECT run_id || '|' || message || '|' || status || '|' || suppression_reason || '|' || "
                     "brindlet_issue_id || '|' || created_at FROM findings"),
              "b|raised by b|acknowledged|known|I-1|2026-01-01T00:00:00.000Z");
}

TEST_F(FindingsTest, StaleSweepKeepsDecisionsAndTheGivenRun) {
    // Only "a-open" may go. "a-linked" is held by its issue, "a-ack" by its status and "b-open" by
    // belonging to the run given to the sweep.
    for (auto f : {finding("a-open", "a"), finding("a-linked", "a"), finding("a-ack", "a"), finding("b-open", "b")})
        w.ok(cmd::PersistPostRunFinding{f});
    QM_ASSERT_OK(w.reader().execute_batch("UPDATE findings SET brindlet_issue_id = 'I' WHERE id = 'a-linked';"
                                          "UPDATE findings SET status = 'acknowledged' WHERE id = 'a-ack';"));
    EXPECT_EQ(w.ok(cmd::SweepStaleFindings{"b"}), 1u);
    EXPECT_EQ(ids(), "a-ack,a-linked,b-open");
}

TEST_F(FindingsTest, SupersededSweepTakesFindingsOnWhatWentOfFailedRunsAndOfFilesAnalysedAfresh) {
    // The id doubles as the name of the case and is used to look the finding up after the sweep.
    struct Case {
        const char* id;
        const char* run;
        const char* rule;
        const char* entity;
        bool kept;
    };
    // Five rows are marked as not kept. A missing entity condemns a finding only if it is from
    // another run, open and unlinked, and even then the deletion fact and the guidance orphan
    // stay, because their rules report on such entities.
    const Case cases[] = {
        {"on-a-kept-entity", "a", "QKRN-X", "p:function:f", true},
        {"on-a-gone-file", "a", "QKRN-SEC-1", "core:file:gone.py", false},
        {"on-a-gone-subsystem", "a", "QKRN-FACT-CLUSTERING-WEAK-MODULARITY", "core:subsystem:0123456789ab", false},
        {"deletion-fact", "a", "QKRN-FACT-ENTITY-DELETED", "p:function:gone", true},
        {"on-a-sheet", "a", "QKRN-FACT-GUIDANCE-ORPHAN", "core:guidance:sheet", true},
        {"of-the-failed-run", "failed", "QKRN-DUPLICATE-LOCATOR", "p:function:f", false},
        {"this-run-on-a-gone-entity", "b", "QKRN-X", "p:function:gone", true},
        {"acknowledged-on-a-gone-entity", "a", "QKRN-X", "p:function:gone2", true},
        {"linked-on-a-gone-entity", "a", "QKRN-X", "p:function:gone3", true},
        {"on-the-analysed-file", "a", "QKRN-PY-PARSE-ERROR", "core:file:b.py", false},
        {"in-the-analysed-file", "a", "QKRN-PY-SYNTAX-ERROR", "p:function:h", false},
        {"raised again in the analysed file", "b", "QKRN-X", "p:function:h", true},
    };
    // The run analysed b.py afresh: what other runs raised on it or in it and it did not raise
    // again goes; a.py it did not analyse.
    w.ok(begin_cmd("c"));
    // The file is written before h because h uses it as its anchor. That anchor is what places the
    // findings on h in the analysed file.
    w.ok(entity_cmd("core:file:b.py"));
    w.ok(entity_cmd("p:function:h", std::nullopt, "core:file:b.py"));
    w.ok(commit_cmd("c"));
    w.ok(begin_cmd("failed"));
    // The finding of this run is on f, which still exists, so it goes because its run failed and
    // not because of its entity.
    w.ok(cmd::FailRun{"failed", "2026-01-01T00:00:00.000Z", "refused"});
    // Post-run findings may name entities that are not in the graph, which most of these cases
    // rely on. InsertFinding would fail on the foreign key.
    for (const Case& c : cases) w.ok(cmd::PersistPostRunFinding{finding(c.id, c.run, c.rule, c.entity)});
    // The two decisions are set only after the findings are stored. Without them these rows would
    // be ordinary open findings on missing entities and would be swept.
    QM_ASSERT_OK(w.reader().execute_batch(
        "UPDATE findings SET status = 'acknowledged' WHERE id = 'acknowledged-on-a-gone-entity';"
        "UPDATE findings SET brindlet_issue_id = 'I' WHERE id = 'linked-on-a-gone-entity';"));
    // The five are the gone file, the gone subsystem, the failed run, and the two older findings
    // on b.py and on h inside it.
    EXPECT_EQ(w.ok(cmd::SweepSupersededFindings{"b", {"core:file:b.py"}}), 5u);
    // The total alone could hide one wrong deletion balanced by one wrong survivor, so each case
    // is checked by its own id.
    for (const Case& c : cases)
        EXPECT_EQ(ids("id = '" + std::string(c.id) + "'").empty(), !c.kept) << c.id;
}

TEST_F(FindingsTest, ScopedSecretSweep) {
    // Only "s-f" matches on all points. The other three each differ in one: "s-g" in its file,
    // "other-rule" in its rule and "this-run" in its run.
    w.ok(cmd::PersistPostRunFinding{finding("s-f", "a", "QKRN-SEC-1", "p:function:f")});
    w.ok(cmd::PersistPostRunFinding{finding("s-g", "a", "QKRN-SEC-1", "p:function:g")});
    w.ok(cmd::PersistPostRunFinding{finding("other-rule", "a", "QKRN-X", "p:function:f")});
    w.ok(cmd::PersistPostRunFinding{finding("this-run", "b", "QKRN-SEC-1", "p:function:f")});
    // An empty list of rules or of paths means nothing to sweep. It must not be read as no
    // restriction, which would delete findings outside the scope.
    EXPECT_EQ(w.ok(cmd::SweepScopedSecretFindings{"b", {"QKRN-SEC-1"}, {}}), 0u);
    EXPECT_EQ(w.ok(cmd::SweepScopedSecretFindings{"b", {}, {"a.py"}}), 0u);
    // 1,200 paths go in three statements; the count is still exact.
    std::vector<std::string> paths;
    // These 1199 paths match nothing, and "a.py" is added behind them, so the one hit lies in the
    // last statement and the count has to be summed over all three.
    for (int i = 0; i < 1199; ++i) paths.push_back("none/" + std::to_string(i) + ".py");
    paths.push_back("a.py");
    // Several rules can be given at once. "QKRN-SEC-0" has no findings here and adds nothing to
    // the count.
    EXPECT_EQ(w.ok(cmd::SweepScopedSecretFindings{"b", {"QKRN-SEC-0", "QKRN-SEC-1"}, paths}), 1u);
    EXPECT_EQ(ids(), "other-rule,s-g,this-run");
}

TEST(ScopedSecretSweep, BindsAtMost500PathsPerStatementAndNothingForAnEmptyList) {
    quillmark::testing::TempDir dir;
    make_index(dir / "q.db", schema::kSchemaVersion);
    Connection conn = open_writer(dir / "q.db");
    const std::vector<std::string> rules = {"R1", "R2"};
    // The same path 1200 times still takes three statements, so the list is cut by its length and
    // not by its distinct paths.
    const std::vector<std::string> paths(1200, "a.py");
    // Made after the index is opened, so the statements of opening it are not counted.
    StatementCounter statements(conn);
    EXPECT_EQ(QM_ASSERT_OK(writer::sweep_scoped_secret_findings(conn, "r", rules, {})), 0u);
    EXPECT_EQ(statements.count(), 0);
    // The index has no findings, so the sweep returns 0, but each chunk still runs. The savepoint
    // and its release add two statements to the three.
    EXPECT_EQ(QM_ASSERT_OK(writer::sweep_scoped_secret_findings(conn, "r", rules, paths)), 0u);
    EXPECT_EQ(statements.count(), 5); // savepoint, three chunks of 500, 500 and 200 paths, release
}

TEST_F(FindingsTest, AFindingOfAMissingEntityFails) {
    w.ok(begin_cmd("c"));
    // Inside a run the entity of a finding is checked: "p:function:none" does not exist, so the
    // insert is refused as a foreign key violation.
    auto failed = w.sender().request(cmd::InsertFinding{finding("x", "c", "R", "p:function:none")});
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(find_storage_error(failed.error())->is_foreign_key_violation());
    // The refused command does not end the run. It can still be committed, and it leaves no
    // finding.
    w.ok(commit_cmd("c"));
    EXPECT_EQ(ids(), "");
}

// A fact raised after the commit may be about an entity that has left the graph (a deletion),
// and it stays when its entity goes.
TEST_F(FindingsTest, AFactAfterTheCommitMayNameAnEntityThatIsGone) {
    w.ok(cmd::PersistPostRunFinding{finding("gone", "a", "R", "p:function:none")});
    w.ok(cmd::PersistPostRunFinding{finding("kept", "a", "R", "p:function:g")});
    QM_ASSERT_OK(w.reader().execute_batch("PRAGMA foreign_keys = ON; DELETE FROM entities WHERE id = 'p:function:g';"));
    EXPECT_EQ(ids(), "gone,kept");
}

} // namespace
} // namespace quillmark::storage::testing
