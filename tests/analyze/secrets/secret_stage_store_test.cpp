// The secret stage against the writer: which entity a finding attaches to, the verdict of
// unchanged files, a failed store as the run's hard failure, and when the scoped sweep runs.
#include <gtest/gtest.h>

#include "analyze/secrets/secret_stage.h"
#include "analyze/support/secret_stage_fixture.h"
#include "base/log/log.h"
#include "storage/writer/cmd/writer_commands.h"

namespace quillmark::analyze::secrets {
namespace {

namespace fs = std::filesystem;
namespace cmd = storage::writer::cmd;
using testing::kAccessKey;

// The empty subclass gives these tests their own suite name while the fixture supplies the project
// root, the writer and the query helpers.
class SecretStageStore : public testing::SecretStageFixture {};

TEST_F(SecretStageStore, FindingsAttachToStreamedAndUnchangedFilesEntities) {
    put("src/settings.py", "KEY = '" + kAccessKey + "'\n");
    sources.push_back("src/settings.py");
    // The scan runs before `begin`: it needs no open run, and its findings stay in the stage until
    // `persist_secret_stage_findings` sends them to the writer.
    analyze::secrets::SecretStage stage = scan();
    begin("run-1");
    // Streamed by a plug-in: the module entity wins over the function reported before it.
    const std::vector<cmd::InsertEntity> streamed = {entity("python:function:settings.f", "src/settings.py"),
                                                     entity("python:module:settings", "src/settings.py")};
    std::vector<storage::EntityRecord> batch;
    // Each entity is stored through the writer and also kept as a record, because the anchors are
    // chosen from the records and not read back from the index.
    for (const auto& e : streamed) {
        ok(e);
        batch.push_back(e.entity);
    }
    note_batch_anchors(stage, batch);
    // An entity stored by an earlier run for a file skipped as unchanged, known by the path the
    // walk gave (not its canonical text); an anchor already in place is not replaced.
    ok(entity("python:module:cfg", "config/.env"));
    // The extra `./` makes the walked path differ as text from `root / "config/.env"`. The lookup
    // among the stored entities must use the walked text, while the anchor must be found under the
    // canonical path.
    const fs::path walked = root / "config/./.env";
    register_skipped_file_anchor(stage, root / "config/.env", walked,
                                 {{walked.string(), "python:module:cfg"}, {(root / "x").string(), "unused"}});
    // The function is offered for a file whose module anchor was noted above. If it won, the query
    // below would show `settings.f` in place of the module.
    register_skipped_file_anchor(stage, root / "src/settings.py", root / "src/settings.py",
                                 {{(root / "src/settings.py").string(), "python:function:settings.f"}});

    // Every anchor must be in place before this call, which is where the findings get their entity
    // ids. An empty result means that nothing failed.
    ASSERT_EQ(persist_secret_stage_findings(stage, writer(), context("run-1")), std::nullopt);
    commit("run-1");
    // The inner query sorts the ids so that the joined text does not depend on the order of the
    // rows.
    EXPECT_EQ(text("SELECT group_concat(entity_id, ',') FROM (SELECT entity_id FROM findings ORDER BY entity_id)"),
              "python:module:cfg,python:module:settings");
    // A flagged file without an anchor would get a `core:file:` entity of its own, as
    // `config/.env` does in the failed store test below.
    EXPECT_EQ(count("SELECT COUNT(*) FROM entities WHERE plugin_id = 'core'"), 0) << "no extra anchor";
}

// Anchors can be noted from all records of a batch or from the picks made out of a `FileBatch`.
// Both routes must leave the same map for each order of entities, each spelling of a path and each
// anchor already present.
TEST_F(SecretStageStore, AFileBatchGivesTheAnchorsItsEntitiesGiveOneByOne) {
    put("src/b.py", "y = 2\n");
    const std::string a = "src/app.py";
    const std::string a_dotted = "src/./app.py"; // the same file under another spelling
    const std::string b = "src/b.py";
    struct Shape {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entities; // id, relative path
        std::optional<std::pair<std::string, std::string>> known;  // an anchor already in place
    };
    // The names state the rule a shape exercises: a module beats any other kind, the later of two
    // modules wins, and without a module the first entity is taken unless an anchor exists. The
    // assertions compare the two routes with each other, not with a named winner.
    const std::vector<Shape> shapes = {
        {"function before module", {{"p:function:f", a}, {"p:module:m", a}}, std::nullopt},
        {"two modules: the later one", {{"p:module:m1", a}, {"p:class:c", a}, {"p:module:m2", a}}, std::nullopt},
        {"no module: the first", {{"p:function:f", a}, {"p:function:g", a}}, std::nullopt},
        {"an earlier anchor stays", {{"p:function:f", a}}, std::make_pair(a, std::string("p:module:old"))},
        {"a module replaces an earlier anchor", {{"p:module:m", a}}, std::make_pair(a, std::string("p:module:old"))},
        {"two spellings of one file", {{"p:module:m1", a_dotted}, {"p:module:m2", a}, {"p:function:f", a_dotted}},
         std::nullopt},
        {"two files", {{"p:function:f", b}, {"p:function:g", a}, {"p:module:n", b}}, std::nullopt},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        analyze::secrets::SecretStage one_by_one;
        analyze::secrets::SecretStage batched;
        // Both stages start from the same earlier anchor, so a difference afterwards can only come
        // from the batch.
        if (shape.known) {
            one_by_one.outcome.anchors.insert_or_assign(root / shape.known->first, shape.known->second);
            batched.outcome.anchors = one_by_one.outcome.anchors;
        }
        plugins::FileBatch batch;
        std::vector<storage::EntityRecord> records;
        for (const auto& [id, relative] : shape.entities) {
            cmd::InsertEntity e = entity(id, relative);
            // The record is copied before `e` is moved into the batch; in the other order it would
            // be read from a moved-from object.
            records.push_back(e.entity);
            batch.entities.push_back(plugins::BatchEntity{id, std::move(e)});
        }
        note_batch_anchors(one_by_one, records);
        note_batch_anchors(batched, batch_anchor_picks(batch));
        EXPECT_EQ(batched.outcome.anchors, one_by_one.outcome.anchors);
        // Without this, two routes that both noted nothing would count as equal.
        EXPECT_FALSE(batched.outcome.anchors.empty());
    }
}

// The stage's flagged and scanned sets decide what happens to a file's stored block: flagged sets
// it with the reason, scanned and not flagged clears it, and a file in neither set keeps what it
// had.
TEST_F(SecretStageStore, UnchangedFilesFollowTheCurrentVerdict) {
    // 200 characters and a newline make 201 bytes, above the 64 set below.
    put("src/big.py", std::string(200, '#') + "\n"); // over the bound below: opened, not scanned
    sources.push_back("src/big.py");
    quillmark::secrets::SecretScanOptions bounded;
    bounded.max_file_bytes = 64;
    analyze::secrets::SecretStage stage = scan(quillmark::secrets::SecretOverrideMode::Disallowed, bounded);
    EXPECT_EQ(stage.briefing.flagged->at(root / "src/big.py"), plugin::records::BriefingReason::UnscannedSource);
    // The file is flagged but missing from the scanned set, so it cannot be mistaken for one that
    // was looked at and found harmless.
    EXPECT_EQ(stage.briefing.scanned->count(root / "src/big.py"), 0u);

    // `before` is the property text stored with the entity, and `after` is what the row must hold
    // once the verdicts are committed.
    struct Case {
        std::string relative;
        std::string before;
        std::string after;
    };
    const std::string blocked = R"({"briefing_blocked":"secret_present"})";
    const std::vector<Case> cases = {
        {"config/.env", "{}", blocked},                                                   // newly blocked
        {"src/app.py", blocked, "{}"},                                                   // clean again
        {"src/big.py", "{}", R"({"briefing_blocked":"unscanned_source"})"},             // withheld, not cleared
        {"docs/never-scanned.md", blocked, blocked},                                     // the scan did not look
    };
    // As the run sends them: every verdict in one group, the replies read afterwards.
    auto reconcile = [&](const std::vector<fs::path>& files) -> std::optional<std::string> {
        const auto group = storage::writer::new_command_group();
        // Only files that have a verdict add an entry here, so a file the scan never covered
        // leaves no reply to wait for.
        std::vector<SentFileVerdict> sent;
        for (const fs::path& file : files)
            if (auto verdict = send_skipped_file_verdict(stage, writer(), group, file)) sent.push_back(std::move(*verdict));
        // The replies are read in sending order and the first failure ends the loop, so the
        // reported file is the first one that failed.
        for (SentFileVerdict& verdict : sent)
            if (auto failure = settle_skipped_file_verdict(verdict, "run-1", "x")) return failure;
        return std::nullopt;
    };
    begin("run-1");
    // Each entity is given its old properties in the open run, so that the verdicts sent next have
    // a row to change.
    for (std::size_t i = 0; i < cases.size(); ++i) ok(entity("x:module:f" + std::to_string(i), cases[i].relative, cases[i].before));
    std::vector<fs::path> files;
    for (const Case& c : cases) files.push_back(root / c.relative);
    EXPECT_EQ(reconcile(files), std::nullopt);
    commit("run-1");
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(text("SELECT properties FROM entities WHERE id = 'x:module:f" + std::to_string(i) + "'"), cases[i].after)
            << cases[i].relative;

    // With no run open the writer refuses the command: the run's hard failure.
    EXPECT_EQ(reconcile({root / "config/.env", root / "src/app.py"}),
              "briefing_blocked reconciliation failed for " + (root / "config/.env").string() +
                  ": writer protocol violation: ReconcileBriefingBlockForSourceFile received without a preceding BeginRun");
}

TEST_F(SecretStageStore, AFailedStoreIsTheRunsHardFailure) {
    analyze::secrets::SecretStage stage = scan();
    std::string logs;
    // The capture starts after the scan, so the log text checked below comes from the persistence
    // step alone.
    base::log::capture_for_tests(&logs, base::log::Filter::info());
    auto failure = persist_secret_stage_findings(stage, writer(), context("run-1")); // no BeginRun
    // The capture must be detached before the test ends, because it points at the local `logs`.
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    // The anchor entity is stored ahead of the finding that refers to it, so with no run open the
    // first refused command is `InsertEntity`, and the error names the anchor.
    EXPECT_EQ(failure, "secret finding persistence failed: InsertEntity for secret finding anchor core:file:config/.env: "
                       "writer protocol violation: InsertEntity received without a preceding BeginRun");
    EXPECT_NE(logs.find("ERROR"), std::string::npos) << logs;
    EXPECT_NE(logs.find("secret finding persistence failed"), std::string::npos) << logs;
    EXPECT_NE(logs.find("run-1"), std::string::npos) << logs;
}

// A finding may be retired for not being seen again only if the run looked everywhere. A resumed
// run or a skipped entry leaves that open, so the sweep must then do nothing.
TEST_F(SecretStageStore, TheScopedSweepRunsOnlyAfterAFreshFullWalk) {
    (void)stored_run("run-1");
    put("config/.env", "A=1\n"); // the key is gone
    // The second run finds no key, so the row from `run-1` is not refreshed and keeps its old run
    // id. That is the one stale finding the cases work on.
    analyze::secrets::SecretStage second = stored_run("run-2");
    struct Case {
        const char* name;
        bool resumed;
        std::uint64_t source_walk_skipped;
        bool ran;
        std::int64_t left;
    };
    // In this order: the skipped cases leave the stale finding for the last one to retire.
    const std::vector<Case> cases = {
        {"resumed run", true, 0, false, 1},
        {"source walk skipped an entry", false, 1, false, 1},
        {"fresh run over the whole tree", false, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSweep sweep = run_scoped_secret_sweep(second, writer(), "run-2", c.resumed, c.source_walk_skipped);
        EXPECT_EQ(sweep.ran, c.ran);
        // A count of retired rows is expected only when the sweep ran; here it is the single
        // finding of `run-1`.
        if (c.ran) {
            EXPECT_EQ(sweep.retired, std::optional<std::uint64_t>(1));
        }
        // The count goes 1, 1, 0 over the three cases.
        EXPECT_EQ(count("SELECT COUNT(*) FROM findings WHERE run_id = 'run-1'"), c.left);
    }
}

} // namespace
} // namespace quillmark::analyze::secrets
