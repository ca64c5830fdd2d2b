// The run lifecycle through the writer: opening, resuming, flushing, committing and failing a
// run, the parent/contains integrity check, and the marking of abandoned runs.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include "storage/schema/migrations.h"
#include "storage/writer/run/run_lifecycle.h"
#include "storage/writer/transaction/background_checkpoint.h"
#include "storage/support/writer_fixture.h"

namespace quillmark::storage::testing {
namespace {

using namespace writer;

// A plain pointer, so each expected text that joins it to a literal wraps it in std::string first;
// two C strings can't be added. The prefix marks a request refused by the writer's own rules, as
// opposed to an error from SQLite.
constexpr const char* kViolationPrefix = "writer protocol violation: ";

// Both refusals must leave run "a" as it was: its row is read back unchanged, it can still be
// committed, and the final count of one shows that "b" left no row behind.
TEST(RunLifecycle, BeginRunTwiceKeepsTheFirstRun) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    EXPECT_EQ(outcome_text(w.sender().request(begin_cmd("b"))),
              std::string(kViolationPrefix) + "BeginRun received while a run is already in progress");
    EXPECT_EQ(outcome_text(w.sender().request(cmd::ResumeRun{"a"})),
              std::string(kViolationPrefix) + "ResumeRun received while a run is already in progress");
    // One comparison covers three columns. In SQL, joining with || gives NULL as soon as one
    // operand is NULL, so the match also shows that none of the three is unset.
    EXPECT_EQ(w.text("SELECT stats || status || heartbeat_at FROM runs WHERE id = 'a'"),
              "{}running2026-01-01T00:00:00.000Z");
    w.ok(commit_cmd("a"));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM runs"), 1);
}

// The commit leaves the writer idle, so the second BeginRun isn't refused for a run in progress;
// it fails on the id already in the table. The entity sent afterwards shows that the failed begin
// didn't leave a run half open.
TEST(RunLifecycle, BeginRunWithAnExistingIdFailsAndOpensNothing) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    w.ok(commit_cmd("a"));
    auto again = w.sender().request(begin_cmd("a"));
    ASSERT_FALSE(again.ok());
    // The error's kind matters here: a protocol violation would mean that the writer still took
    // the first run as active.
    EXPECT_TRUE(find_storage_error(again.error())->is<StorageError::Sqlite>());
    EXPECT_EQ(outcome_text(w.sender().request(entity_cmd("demo:function:x"))),
              std::string(kViolationPrefix) + "InsertEntity received without a preceding BeginRun");
}

// A wrong run id is refused without touching the active run. The entity and the commit that follow
// succeed in the same run, so neither the mismatched CommitRun nor the mismatched FailRun closed
// it.
TEST(RunLifecycle, CommitRunForAnotherRunIsRefused) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    EXPECT_EQ(outcome_text(w.sender().request(commit_cmd("b"))),
              std::string(kViolationPrefix) + R"(CommitRun run_id="b" does not match active run_id="a")");
    EXPECT_EQ(outcome_text(w.sender().request(cmd::FailRun{"b", "t", "why"})),
              std::string(kViolationPrefix) + R"(FailRun run_id="b" does not match active run_id="a")");
    w.ok(entity_cmd("demo:function:x"));
    w.ok(commit_cmd("a"));
    EXPECT_EQ(w.text("SELECT status || completed_at || stats FROM runs"), "completed2026-01-01T01:00:00.000Z{\"files\":1}");
    // Committing clears the owner, so a finished run no longer names a process that holds it.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM runs WHERE owner_pid IS NULL"), 1);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 1);
    // Opening the run and the two refused requests add nothing to this count; only the accepted
    // CommitRun does.
    EXPECT_EQ(w.commits(), 1u);
}

// With no run open there is no id to compare, so the answer names the absent BeginRun instead of a
// mismatch between ids.
TEST(RunLifecycle, RunControlWithoutARunIsRefused) {
    WriterFixture w;
    EXPECT_EQ(outcome_text(w.sender().request(commit_cmd("a"))),
              std::string(kViolationPrefix) + "CommitRun received without a preceding BeginRun");
    EXPECT_EQ(outcome_text(w.sender().request(cmd::FailRun{"a", "t", "why"})),
              std::string(kViolationPrefix) + "FailRun received without a preceding BeginRun");
}

// A refused commit ends the run, unlike a refused flush: the batch is rolled back, the row is
// marked failed with the reason, and the writer goes idle.
TEST(RunLifecycle, CommitRunWithAMissingContainsEdgeFailsTheRun) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    w.ok(entity_cmd("demo:module:m"));
    // The parent named here was inserted just before, so the one thing lacking is the contains
    // edge from "demo:module:m" to this function.
    w.ok(entity_cmd("demo:function:f", "demo:module:m"));
    auto refused = w.sender().request(commit_cmd("a"));
    const std::string violation =
        R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "demo:function:f" declares parent_id=Some("demo:module:m") )"
        "but no matching `contains` edge exists (closest contains.from_id=None)";
    EXPECT_EQ(outcome_text(refused), kViolationPrefix + violation);
    EXPECT_EQ(w.text("SELECT status FROM runs"), "failed");
    // The stored reason is the bare violation; the protocol prefix belongs to the answer only.
    EXPECT_EQ(w.text("SELECT json_extract(stats, '$.failure_reason') FROM runs"), violation);
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
    // Idle again: a new run can begin.
    w.ok(begin_cmd("b"));
}

// A refused flush drops the whole batch but leaves the run open, so the sender can send the rows
// again, this time with the edge, and go on to commit.
TEST(RunLifecycle, FlushWithAViolationRollsBackAndKeepsTheRun) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    w.ok(entity_cmd("demo:module:m"));
    w.ok(entity_cmd("demo:function:f", "demo:module:m"));
    EXPECT_NE(outcome_text(w.sender().request(cmd::FlushRunBatch{})).find("PARENT-CONTAINS-MISMATCH"),
              std::string::npos);
    // The module goes too, though nothing was wrong with it, because the batch is rolled back as
    // one. That is why both entities are sent again below.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
    w.ok(entity_cmd("demo:module:m"));
    w.ok(entity_cmd("demo:function:f", "demo:module:m"));
    w.ok(edge_cmd("contains", "demo:module:m", "demo:function:f"));
    w.ok(cmd::FlushRunBatch{});
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 2);
    // Only the second flush counts; the refused one committed nothing.
    EXPECT_EQ(w.commits(), 1u);
    w.ok(commit_cmd("a"));
    EXPECT_EQ(w.text("SELECT status FROM runs"), "completed");
}

// The flush's commit leaves the log's restart copy until after its answer; the writer copies it
// then and the batch it opens next starts the log over, as when the commit copied it itself. A
// flush refused by the parent/contains check commits nothing, so nothing is left to copy, and it
// answers and rolls back as ever.
TEST(RunLifecycle, AFlushPastTheLogsBoundStartsTheLogOverAfterItsAnswer) {
    const std::string pad(12000, 'x');
    // Three pages each, past the smallest bound at the threshold of 1,000 frames.
    const int rows = (static_cast<int>(kFewestRestartThresholds) * 1000 + 500) / 3;
    // The ids are the same at each call, so in the refused pass the rows are sent a second time
    // under the ids that the rollback has just freed.
    auto send_rows = [&](WriterFixture& w) {
        for (int i = 0; i < rows; ++i) {
            auto c = entity_cmd(fmt::format("demo:function:f{}", i));
            // Doubled braces are fmt's escape for single ones, so the result is a JSON object with
            // one "pad" member.
            c.entity.properties = fmt::format(R"({{"pad":"{}"}})", pad);
            w.ok(std::move(c));
        }
    };
    for (const bool refused_first : {false, true}) {
        SCOPED_TRACE(refused_first ? "refused first" : "answered");
        WriterFixture w{1'000'000}; // the run in one batch, so that the flush's commit crosses the bound
        w.ok(begin_cmd("a"));
        if (refused_first) {
            send_rows(w);
            // The orphan comes after all the large rows, so the refusal has to undo a batch that
            // is itself past the bound.
            w.ok(entity_cmd("demo:module:m"));
            w.ok(entity_cmd("demo:function:orphan", "demo:module:m"));
            EXPECT_EQ(outcome_text(w.sender().request(cmd::FlushRunBatch{})),
                      std::string(kViolationPrefix) +
                          R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "demo:function:orphan" declares )"
                          R"(parent_id=Some("demo:module:m") but no matching `contains` edge exists )"
                          "(closest contains.from_id=None)");
            EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
            EXPECT_EQ(w.commits(), 0u);
        }
        send_rows(w);
        w.ok(cmd::FlushRunBatch{});
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), rows);
        // SQLite starts its log over only when a transaction writes after everything in the log
        // has been copied. This extra row is that write; without it the old frame count would
        // still stand.
        w.ok(entity_cmd("demo:function:last"));
        w.ok(cmd::FlushRunBatch{});
        int log = 0;
        int copied = 0;
        // A passive checkpoint waits for nobody and reports the frames in the log, which is how
        // the test reads the log's length. The copying it does on the way has no bearing on the
        // checks below.
        ASSERT_EQ(sqlite3_wal_checkpoint_v2(w.reader().raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied),
                  SQLITE_OK);
        // The first accepted flush alone wrote some 16,500 frames, so a count under 100 is
        // possible only if the second one began the log afresh.
        EXPECT_LT(log, 100);
        // Two in both passes, since the refused flush is not counted.
        EXPECT_EQ(w.commits(), 2u);
        w.ok(commit_cmd("a"));
        // The extra one is "demo:function:last"; in the refused pass the module and the orphan are
        // gone with their batch.
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), rows + 1);
        EXPECT_EQ(w.text("SELECT status FROM runs"), "completed");
    }
}

// The entities were accepted but not yet committed, so failing the run leaves none of them, while
// the run's own row stays and records the failure. The reason takes the place of the empty stats
// written at the start.
TEST(RunLifecycle, FailRunDropsTheBatch) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    for (int i = 0; i < 30; ++i) w.ok(entity_cmd("demo:function:f" + std::to_string(i)));
    w.ok(cmd::FailRun{"a", "2026-01-01T02:00:00.000Z", "plug-in crashed"});
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 0);
    EXPECT_EQ(w.text("SELECT status || completed_at || stats FROM runs"),
              R"(failed2026-01-01T02:00:00.000Z{"failure_reason":"plug-in crashed"})");
}

// Resuming needs an existing row; an unknown id is refused rather than opened as a new run.
TEST(RunLifecycle, ResumeRunOfAnUnknownIdIsRefused) {
    WriterFixture w;
    EXPECT_EQ(outcome_text(w.sender().request(cmd::ResumeRun{"r9"})),
              std::string(kViolationPrefix) + "ResumeRun: no run with id r9 to resume");
}

// Resuming undoes what the commit recorded: the status returns to running, the completion time is
// cleared and an owner is set again. The run then takes entities and can be committed a second
// time.
TEST(RunLifecycle, ResumeRunReopensACompletedRun) {
    WriterFixture w;
    w.ok(begin_cmd("a"));
    w.ok(commit_cmd("a"));
    w.ok(cmd::ResumeRun{"a"});
    // The run began with a heartbeat of 2026-01-01T00:00:00.000Z, which sorts before '2026-01-02',
    // so only a heartbeat renewed by the resume passes. Comparing as text works because these
    // timestamps sort in time order.
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM runs WHERE status = 'running' AND completed_at IS NULL AND owner_pid "
                      "IS NOT NULL AND heartbeat_at > '2026-01-02'"),
              1);
    w.ok(entity_cmd("demo:function:x"));
    w.ok(commit_cmd("a"));
    EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 1);
}

// BeginRun answers ok although the trigger removes its row at once; the loss shows only when the
// commit's UPDATE finds nothing to change.
TEST(RunLifecycle, CommitRunOfADeletedRowReportsTheRowCount) {
    WriterFixture w;
    // The row vanishes as soon as it is written, as if another process had deleted it.
    QM_ASSERT_OK(w.reader().execute_batch(
        "CREATE TRIGGER vanish AFTER INSERT ON runs BEGIN DELETE FROM runs WHERE id = NEW.id; END;"));
    w.ok(begin_cmd("a"));
    // Zero affected rows must be an error, or the sender would believe in a completed run that the
    // index does not hold.
    EXPECT_EQ(outcome_text(w.sender().request(commit_cmd("a"))),
              std::string(kViolationPrefix) + "UPDATE runs affected 0 rows for run_id=a");
    w.ok(begin_cmd("b")); // the writer is idle again
}

// One state of the index and the answer the check must give for it. The SQL runs on three
// entities, modules m and n and function f, which start with no parent and no edges.
struct IntegrityCase {
    const char* name;
    const char* sql;
    const char* violation; // empty: none
};

TEST(RunLifecycle, ParentContainsCheck) {
    // An entity's parent_id and the contains edges to it must name the same parent, and a second
    // edge from elsewhere breaks that even beside a matching one. An entity's mismatch is reported
    // before an edge's. Edges to no entity are ignored: in the last case one declared parent and
    // one edge make equal counts, yet f must still be reported. Such edges need foreign_keys off,
    // which SQLite heeds only outside a transaction.
    const IntegrityCase cases[] = {
        {"consistent",
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:function:f');"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         ""},
        {"parent without edge", "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "p:function:f" declares parent_id=Some("p:module:m") but )"
         "no matching `contains` edge exists (closest contains.from_id=None)"},
        {"edge from another parent",
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:n', 'p:function:f');"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "p:function:f" declares parent_id=Some("p:module:m") but )"
         R"(no matching `contains` edge exists (closest contains.from_id=Some("p:module:n")))"},
        {"edge without parent",
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:function:f');",
         R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: contains edge ("p:module:m" -> "p:function:f") has no matching )"
         "child parent_id (child.parent_id=None)"},
        {"every child with its edge, a module without a parent",
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:function:f'),"
         "('contains', 'p:module:m', 'p:module:n');"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id IN ('p:function:f', 'p:module:n');",
         ""},
        {"the parent's edge and a second from another",
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:function:f'),"
         "('contains', 'p:module:n', 'p:function:f');"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "p:function:f" declares parent_id=Some("p:module:m") but )"
         R"(no matching `contains` edge exists (closest contains.from_id=Some("p:module:n")))"},
        {"both kinds: the entity's is named",
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:module:n');"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "p:function:f" declares parent_id=Some("p:module:m") but )"
         "no matching `contains` edge exists (closest contains.from_id=None)"},
        {"an edge to no entity beside a consistent pair",
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:function:f'),"
         "('contains', 'p:module:m', 'p:function:gone');"
         "PRAGMA foreign_keys = ON;"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         ""},
        {"an edge to no entity standing in for a missing one",
         "PRAGMA foreign_keys = OFF;"
         "INSERT INTO edges (kind, from_id, to_id) VALUES ('contains', 'p:module:m', 'p:function:gone');"
         "PRAGMA foreign_keys = ON;"
         "UPDATE entities SET parent_id = 'p:module:m' WHERE id = 'p:function:f';",
         R"(QKRN-INFRA-PARENT-CONTAINS-MISMATCH: entity "p:function:f" declares parent_id=Some("p:module:m") but )"
         "no matching `contains` edge exists (closest contains.from_id=None)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new index for each case, so that no rows carry over. The connection is declared after
        // the directory and is therefore destroyed before it.
        quillmark::testing::TempDir dir;
        make_index(dir / "q.db", schema::kSchemaVersion);
        Connection conn = open_writer(dir / "q.db");
        for (const char* id : {"p:module:m", "p:module:n", "p:function:f"}) insert_entity(conn, {id, id, id});
        QM_ASSERT_OK(conn.execute_batch(c.sql));
        const auto found = QM_ASSERT_OK(writer::check_parent_contains(conn));
        // The check returns no value when the rows agree, which becomes the empty text that the
        // consistent cases expect.
        EXPECT_EQ(found.value_or(""), c.violation);
    }
}

// A flush found the run's rows agreeing; the commands after it either cannot break that (the
// commit then relies on the flush's check) or are checked again at the commit, which refuses the
// run when they broke it.
TEST(RunLifecycle, TheCommitAfterAPassingFlushStillCatchesWhatBrokeTheAgreement) {
    struct Case {
        const char* name;
        // Sent in this order once the flush has passed. Each command must be accepted on its own;
        // a disagreement may come to light only at the commit.
        std::vector<WriterCmd> after_flush;
        // Whether the commit must refuse the run and mark it failed.
        bool refused;
    };
    // The first two cases leave every parent and contains edge as the flush found them. The other
    // four each upset one side: a parent without an edge, a parent taken away, an edge without a
    // parent, and a second edge to a child that already has one.
    const Case cases[] = {
        {"an edge of another kind and a new entity without a parent",
         {edge_cmd("calls", "demo:function:f", "demo:module:m", EdgeConfidence::Resolved, 1, 2), entity_cmd("core:subsystem:s"),
          edge_cmd("in_subsystem", "demo:module:m", "core:subsystem:s")},
         false},
        {"the same entity again, its parent and edge unchanged", {entity_cmd("demo:function:f", "demo:module:m")},
         false},
        {"a new entity whose parent has no edge to it", {entity_cmd("demo:function:g", "demo:module:m")}, true},
        {"a contained entity again without its parent", {entity_cmd("demo:function:f")}, true},
        {"a parentless entity, then a contains edge to it",
         {entity_cmd("demo:module:n"), edge_cmd("contains", "demo:module:m", "demo:module:n")},
         true},
        {"a second contains edge to a contained entity",
         {entity_cmd("demo:module:n"), edge_cmd("contains", "demo:module:n", "demo:function:f")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriterFixture w;
        // Each case starts from the same agreeing pair, module m containing function f, and the
        // flush commits it before the case's own commands run.
        w.ok(begin_cmd("a"));
        w.ok(entity_cmd("demo:module:m"));
        w.ok(entity_cmd("demo:function:f", "demo:module:m"));
        w.ok(edge_cmd("contains", "demo:module:m", "demo:function:f"));
        w.ok(cmd::FlushRunBatch{});
        for (const WriterCmd& command : c.after_flush)
            std::visit([&](const auto& one) { w.ok(one); }, command);
        const std::string outcome = outcome_text(w.sender().request(commit_cmd("a")));
        if (!c.refused) {
            EXPECT_EQ(outcome, "ok");
            EXPECT_EQ(w.text("SELECT status FROM runs"), "completed");
            continue;
        }
        // The cases break the rule in different ways and so get different wording; only the
        // violation's code is common to them.
        EXPECT_NE(outcome.find("QKRN-INFRA-PARENT-CONTAINS-MISMATCH"), std::string::npos) << outcome;
        EXPECT_EQ(w.text("SELECT status FROM runs"), "failed");
        // What the flush committed stays; nothing after it does.
        EXPECT_EQ(w.count("SELECT COUNT(*) FROM entities"), 2);
    }
}

// A running row counts as abandoned when its heartbeat is too old or was never set. Rows in
// another status are left alone, whatever their heartbeat.
TEST(RunLifecycle, ReconcileStaleRunsFailsOnlyAbandonedRunningRows) {
    quillmark::testing::TempDir dir;
    make_index(dir / "q.db", schema::kSchemaVersion);
    Connection conn = open_writer(dir / "q.db");
    // The heartbeats are reckoned from the present, so the outcome does not depend on the date of
    // the test run: 25 hours is stale and one hour is not. 'silent' needs its own case because
    // comparing NULL with a cutoff is never true in SQL. 'done' has no heartbeat either, and shows
    // that the status is looked at too.
    QM_ASSERT_OK(conn.execute_batch(
        "INSERT INTO runs (id, started_at, config, stats, status, owner_pid, heartbeat_at) VALUES "
        "('old', 't', '{}', '{}', 'running', 7, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-25 hours')),"
        "('silent', 't', '{}', '{}', 'running', 7, NULL),"
        "('fresh', 't', '{}', '{}', 'running', 7, strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 hours')),"
        "('done', 't', '{}', '{}', 'completed', NULL, NULL);"));
    // The result is the number of rows changed: 'old' and 'silent'.
    EXPECT_EQ(QM_ASSERT_OK(writer::reconcile_stale_runs(conn)), 2u);
    // Sorting by id fixes the order as done, fresh, old, silent, which the expected list follows.
    // The last column is 1 when the row has no owner and 0 when it has one.
    auto stmt = QM_ASSERT_OK(conn.prepare("SELECT id, status, stats, owner_pid IS NULL FROM runs ORDER BY id"));
    std::vector<std::string> rows;
    while (QM_ASSERT_OK(stmt.step()))
        rows.push_back(QM_ASSERT_OK(stmt.column_text(0)) + " " + QM_ASSERT_OK(stmt.column_text(1)) + " " +
                       QM_ASSERT_OK(stmt.column_text(2)) + " " + std::to_string(QM_ASSERT_OK(stmt.column_int64(3))));
    // 'fresh' keeps its owner, hence the 0, while the two failed rows have lost theirs and carry
    // the reason in stats. 'done' had no owner to begin with, so its 1 is no change.
    const std::vector<std::string> expected = {
        "done completed {} 1",
        "fresh running {} 0",
        R"(old failed {"failure_reason":"analyze run abandoned: stale heartbeat"} 1)",
        R"(silent failed {"failure_reason":"analyze run abandoned: stale heartbeat"} 1)",
    };
    EXPECT_EQ(rows, expected);
}

} // namespace
} // namespace quillmark::storage::testing
