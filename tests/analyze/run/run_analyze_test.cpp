// `quillmark analyze` end to end: the program run against a project with a store, a private
// HOME and only the fixture plug-ins (or none) on PATH, its output and exit status checked
// and the index read back.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "analyze/support/plugin_run_support.h"
#include "base/files/fd.h"
#include "base/process/process.h"

namespace quillmark::analyze::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kZeroStats =
    R"({"ambiguous_edges_total":0,"dropped_edges_total":0,"edges_inserted":0,"entities_inserted":0,)"
    R"("extractor_parse_latency_p95_ms":0,"imports_skipped_external_total":0,"pyright_index_parse_latency_p95_ms":0,)"
    R"("pyright_query_latency_p95_ms":0,"reference_sites_total":0,"references_resolved_total":0,)"
    R"("references_skipped_cap_total":0,"references_skipped_external_total":0,"unresolved_call_sites_total":0,)"
    R"("unresolved_reference_sites_total":0})";

using Files = std::vector<std::pair<std::string, std::string>>;

// The fixture plug-in installed, the files written (relative path, content), and
// `quillmark analyze --run-id r1` with the arguments and environment given.
quillmark::testing::ProgramRun fixture_run(const AnalyzeProject& project, const Files& files,
                                           std::vector<std::string> args = {},
                                           std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    project.install_plugin("fixture");
    for (const auto& [relative, content] : files) project.put(relative, content);
    args.insert(args.begin(), {"--run-id", "r1"});
    return project.analyze(std::move(args), std::move(env));
}

TEST(AnalyzeRun, NoPluginEndsSkippedWithZeroCounters) {
    AnalyzeProject project;
    project.put("a.fx", "import b\n");
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "analyze complete: run r1 skipped_no_plugins\n");
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r1'"), "skipped_no_plugins");
    EXPECT_EQ(project.query("SELECT stats FROM runs WHERE id = 'r1'"), kZeroStats);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities"), 0);
}

TEST(AnalyzeRun, MissingStoreIsRefusedAndNothingIsCreated) {
    AnalyzeProject project(false);
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: " + project.root().string() +
                           " has no .kest/quillmark/ store. Run `quillmark install` first.\n");
    EXPECT_TRUE(std::filesystem::is_empty(project.root()));
}

TEST(AnalyzeRun, MissingTargetNamesThePathAsTyped) {
    AnalyzeProject project;
    auto run = quillmark::testing::run_quillmark({"analyze", "no/such/dir"}, {.cwd = project.root()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: target directory does not exist: no/such/dir. Pass a valid path or cd to it first.\n");
}

TEST(AnalyzeRun, ARootWhoseNameIsNotUtf8IsRefusedInsteadOfReadingNothing) {
    AnalyzeProject project(true, "bad\xffroot");
    quillmark::testing::write_file(project.root() / "a.py", "def f():\n    return 1\n");
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::string shown = project.root().string();
    shown.replace(shown.find('\xff'), 1, "\xef\xbf\xbd");
    EXPECT_EQ(run.err, "Error: project path " + shown +
                           " is not valid UTF-8, and Quillmark keeps source paths as UTF-8 text, so it cannot analyse "
                           "files under it. Rename the directory (or move the project) to a UTF-8 path.\n");
    EXPECT_FALSE(std::filesystem::exists(project.store() / "quillmark.db"));
}

TEST(AnalyzeRun, SecondRunWhileTheLockIsHeldIsRefused) {
    AnalyzeProject project;
    auto lock_path = project.store() / "quillmark.lock";
    base::ProcessSpec spec("flock");
    spec.arg("--exclusive").arg(lock_path.string()).arg("sleep").arg("60");
    spec.stdin_mode = base::Stdio::Null;
    auto holder = base::spawn(spec);
    ASSERT_TRUE(holder.ok()) << holder.error().joined();
    // Wait until flock holds the lock: our own non-blocking attempt then fails.
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        base::UniqueFd fd(::open(lock_path.c_str(), O_RDWR | O_CLOEXEC));
        if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) held = true;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Error: another `quillmark analyze` is already in progress against this project (lock held on " +
                           lock_path.string() +
                           "). Wait for it to finish, or remove the lock file if no other process is running.\n");
    EXPECT_FALSE(std::filesystem::exists(project.store() / "quillmark.db"));
}

TEST(AnalyzeRun, ResumeOfAnUnknownRunNamesTheWriterRefusal) {
    AnalyzeProject project;
    auto run = project.analyze({"--resume", "nope"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: ResumeRun\n"));
    EXPECT_THAT(run.err, HasSubstr("Caused by:\n    writer protocol violation: ResumeRun: no run with id nope to resume\n"));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM runs"), 0);
}

TEST(AnalyzeRun, NoFileForAnyPluginIsAWarningNamingTheExtensions) {
    AnalyzeProject project;
    auto run = fixture_run(project, {{"notes.txt", "nothing to read\n"}}, {}, {{"QUILLMARK_LOG", "warn"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("WARN quillmark::analyze: no file in the project matches the extensions the "
                                   "installed plugins read; the index will hold no code extensions=.fx"));

    auto with_source = fixture_run(project, {{"a.fx", "\n"}}, {"--no-incremental"}, {{"QUILLMARK_LOG", "warn"}});
    EXPECT_THAT(with_source.err, Not(HasSubstr("no file in the project matches")));
}

TEST(AnalyzeRun, TwoFilesCompleteWithTheIndexTotals) {
    AnalyzeProject project;
    auto run = fixture_run(project, {{"src/a.fx", "import src.b\n"}, {"src/b.fx", "import src.a\n"}}, {"--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto entities = project.count("SELECT COUNT(*) FROM entities");
    auto subsystems = project.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'");
    auto edges = project.count("SELECT COUNT(*) FROM edges");
    EXPECT_EQ(entities, 4); // two core file entities and two modules
    EXPECT_EQ(edges, 4);    // two contains, two imports (the second waits for its target)
    std::string line = "analyze complete: run r1 completed (graph: " + std::to_string(entities) + " entities incl. " +
                       std::to_string(subsystems) + " subsystems, " + std::to_string(edges) + " edges)\n";
    // With --json the human line goes to standard error and standard output is the document.
    EXPECT_THAT(run.err, HasSubstr(line));
    EXPECT_EQ(run.out.substr(0, 2), "{\n");
    EXPECT_THAT(run.out, HasSubstr("\"run_id\": \"r1\",\n  \"entities\": " + std::to_string(entities)));
    EXPECT_THAT(run.out, HasSubstr("\"emit\": {\n    \"reason_class\": \"disabled\"\n  }\n}\n"));
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r1'"), "completed");
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.entities_inserted') FROM runs"), "4");
    EXPECT_EQ(project.query("SELECT heartbeat_at >= started_at FROM runs"), "1");
    EXPECT_EQ(project.query("SELECT completed_at IS NOT NULL AND owner_pid IS NULL FROM runs"), "1");
}

TEST(AnalyzeRun, CrashInTheSecondFileFailsTheRunAndKeepsTheFirstFile) {
    AnalyzeProject project;
    auto run = fixture_run(project, {{"a.fx", "import b\n"}, {"b.fx", "@exit 3\n"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("Error: analyze run r1 failed — 1 plugin(s) crashed: fixture: plugin fixture "));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id = 'fixture:module:a'"), 1);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id = 'fixture:module:b'"), 0);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-INFRA-PLUGIN-CRASH' AND "
                            "entity_id = 'core:project:proj'"),
              1);
    EXPECT_EQ(project.query("SELECT kind FROM entities WHERE id = 'core:project:proj'"), "project");
    EXPECT_EQ(project.query("SELECT status FROM runs"), "failed");
    EXPECT_THAT(project.query("SELECT json_extract(stats, '$.failure_reason') FROM runs"),
                StartsWith("1 plugin(s) crashed: fixture: "));
    // A crashed plug-in's entities are not counted as the run's.
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.entities_inserted') FROM runs"), "0");
}

TEST(AnalyzeRun, TimedOutPluginGetsItsTimeoutFindingAndNoCrashFinding) {
    AnalyzeProject project;
    auto run = fixture_run(project, {{"a.fx", "@hang\n"}}, {}, {{"QUILLMARK_PLUGIN_FILE_TIMEOUT_MS", "300"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Error: analyze run r1 failed — 1 plugin(s) crashed: fixture: plugin fixture exceeded "
                                   "the per-file analysis timeout (300 ms) and was killed\n"));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-PY-TIMEOUT'"), 1);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-INFRA-PLUGIN-CRASH'"), 0);
}

// One successful run of the fixture plug-in, then each query reads its value from the index.
TEST(AnalyzeRun, OneRunLeavesItsRowsInTheIndex) {
    struct Case {
        const char* name;
        Files files;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> rows; // query, value
    };
    const std::vector<Case> cases = {
        {"a plug-in's finding on a file anchors there without a project entity",
         {{"a.fx", "import a\nfinding warning QKRN-FX-NOTE look here\n"}},
         {},
         {{"SELECT entity_id FROM findings WHERE rule_id = 'QKRN-FX-NOTE'", "core:file:a.fx"},
          {"SELECT run_id || ' ' || severity || ' ' || status FROM findings", "r1 WARN open"},
          {"SELECT COUNT(*) FROM entities WHERE kind = 'project'", "0"},
          {"SELECT json_extract(stats, '$.failure_findings') FROM runs", "1"}}},
        {"a file name that is not UTF-8 is counted and raises the walk finding",
         {{"a.fx", "import a\n"}, {"\xff.fx", "import a\n"}},
         {},
         {{"SELECT json_extract(stats, '$.source_walk_skipped_entries') FROM runs", "1"},
          {"SELECT json_array_length(stats, '$.source_walk_error_samples') FROM runs", "1"},
          {"SELECT message FROM findings WHERE rule_id = 'QKRN-INFRA-SOURCE-WALK-SKIPPED'",
           "source tree walk skipped 1 unreadable or invalid entry; analysis is incomplete for those paths"},
          {"SELECT entity_id FROM findings WHERE rule_id = 'QKRN-INFRA-SOURCE-WALK-SKIPPED'", "core:project:proj"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzeProject project;
        auto run = fixture_run(project, c.files, c.args);
        ASSERT_EQ(run.status, 0) << run.err;
        for (const auto& [sql, value] : c.rows) EXPECT_EQ(project.query(sql), value) << sql;
    }
}

TEST(AnalyzeRun, ProjectNamedWithAColonStillGetsItsAnchorEntity) {
    AnalyzeProject project(true, "my:proj");
    project.install_plugin("fixture", "initialize exit 3\n");
    project.put("a.fx", "import a\n");
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(project.query("SELECT name FROM entities WHERE id = 'core:project:my_proj' AND kind = 'project'"),
              "my:proj");
    EXPECT_EQ(project.query("SELECT entity_id FROM findings WHERE rule_id = 'QKRN-INFRA-PLUGIN-CRASH'"),
              "core:project:my_proj");
}

TEST(AnalyzeRun, CrashLoopBreakerTripsAtTheFourthCrashAndTheFifthNeverStarts) {
    AnalyzeProject project;
    const std::vector<std::string> names{"c1", "c2", "c3", "c4", "c5"};
    for (const auto& name : names) project.install_plugin(name, "record record.log\ninitialize exit 3\n");
    project.put("a.fx", "import b\n");
    auto run = project.analyze({"--run-id", "r1"}, {{"QUILLMARK_LOG", "warn"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("crash-loop breaker tripped; skipping remaining plugins in this run"));
    EXPECT_THAT(run.err, HasSubstr("crash_count=4"));
    EXPECT_THAT(run.err, HasSubstr("Error: analyze run r1 failed — 4 plugin(s) crashed: "));
    int started = 0;
    for (const auto& name : names) started += std::filesystem::exists(project.record_file(name)) ? 1 : 0;
    EXPECT_EQ(started, 4);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-INFRA-PLUGIN-CRASH'"), 4);
}

TEST(AnalyzeRun, WriterRejectionFailsTheRunHardAndStopsThePluginLoop) {
    AnalyzeProject project;
    // An edge kind the manifest declares but the index does not know: the writer refuses it.
    for (const char* name : {"p1", "p2"}) project.install_plugin(name, "record record.log\n", "weird");
    project.put("a.fx", "import a\n@edge {\"kind\":\"weird\",\"from_id\":\"core:file:a.fx\",\"to_id\":\"core:file:a.fx\"}\n");
    project.put("b.fx", "import b\n");
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: analyze run r1 failed — InsertEdge (weird core:file:a.fx -> core:file:a.fx): "));
    EXPECT_EQ(project.query("SELECT status FROM runs"), "failed");
    EXPECT_THAT(project.query("SELECT stats FROM runs"), StartsWith(R"({"failure_reason":"InsertEdge (weird )"));
    std::vector<std::string> records;
    for (const char* name : {"p1", "p2"})
        if (std::filesystem::exists(project.record_file(name)))
            records.push_back(quillmark::testing::read_file(project.record_file(name)));
    ASSERT_EQ(records.size(), 1u); // the other plug-in never started
    // The rejected plug-in still analysed its second file and was shut down as usual.
    EXPECT_THAT(records[0], HasSubstr("analyze_file 2\nanalyze_file 3\nshutdown 4\nexit"));
    // The open batch was rolled back: nothing of the run is in the index.
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities"), 0);
}

TEST(AnalyzeRun, ProgressFileEndsInTheClusteringPhase) {
    AnalyzeProject project;
    auto progress = project.store() / "r1.progress.json";
    auto run = fixture_run(project, {{"a.fx", "import a\n"}}, {"--progress-file", progress.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string snapshot = quillmark::testing::read_file(progress);
    EXPECT_THAT(snapshot, StartsWith(R"({"current_file":null,"current_plugin":null,"heartbeat_at":")"));
    EXPECT_THAT(snapshot, HasSubstr(R"("phase":"clustering")"));
    EXPECT_THAT(snapshot, HasSubstr(R"("processed_files":1,"run_id":"r1","total_files":1})"));
    EXPECT_FALSE(std::filesystem::exists(project.store() / "r1.progress.json.tmp"));
}

TEST(AnalyzeRun, EveryManifestBrokenFailsTheRunWithoutAWalk) {
    AnalyzeProject project;
    project.install_plugin("broken");
    quillmark::testing::write_file(project.bin().parent_path() / "share/quillmark/plugins/broken/plugin.toml",
                                   "[plugin\n");
    project.put("a.fx", "import a\n");
    auto run = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, StartsWith("Error: analyze run r1 failed — all 1 discovered plugin manifest(s) failed to parse: "));
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r1'"), "failed");
    EXPECT_THAT(project.query("SELECT stats FROM runs WHERE id = 'r1'"),
                StartsWith(R"({"failure_reason":"all 1 discovered plugin manifest(s) failed to parse: )"));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities"), 0);
}

TEST(AnalyzeRun, CompletedStatisticsAndPruneWithTheTrackerOff) {
    AnalyzeProject project;
    auto plain = fixture_run(project, {{"a.fx", "import a\n"}});
    ASSERT_EQ(plain.status, 0) << plain.err;
    std::string stats = project.query("SELECT stats FROM runs WHERE id = 'r1'");
    EXPECT_THAT(stats, StartsWith(R"({"ambiguous_edges_total":0,"clustering":{)"));
    EXPECT_THAT(stats, HasSubstr(R"("skipped_files":0,"source_walk_error_samples":[],"source_walk_errors_omitted":0,)"));
    EXPECT_THAT(stats, Not(HasSubstr("failure_reason")));
    EXPECT_THAT(stats, Not(HasSubstr("brindlet")));

    auto pruned = project.analyze({"--run-id", "r2", "--prune-unseen"});
    ASSERT_EQ(pruned.status, 0) << pruned.err;
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_prune') FROM runs WHERE id = 'r2'"),
              R"({"reason":"brindlet_disabled","status":"skipped"})");
}

TEST(AnalyzeRun, SecretIsAnchoredAndAnUnconfirmedOverrideEndsWith78) {
    AnalyzeProject project;
    auto run = fixture_run(project, {{"a.fx", "import a\n"}, {".env", "A=1\nAWS=AKIAIOSFODNN7EXAMPLE\n"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(project.query("SELECT entity_id FROM findings WHERE rule_id = 'QKRN-SEC-SECRET-DETECTED'"),
              "core:file:.env");
    EXPECT_EQ(project.query("SELECT properties FROM entities WHERE id = 'core:file:.env'"),
              R"({"briefing_blocked":"secret_present","finding_anchor":true})");

    auto refused = project.analyze({"--run-id", "r2", "--allow-unredacted-secrets"});
    EXPECT_EQ(refused.status, 78);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr("QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED: --allow-unredacted-secrets requires "
                                       "confirmation\n"));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM runs WHERE id = 'r2'"), 0);
}

// A first run starts its plug-in before the walk; a run that then stops before the plug-in loop
// ends that process with itself and reports nothing of it. The plug-in never ends by itself (it
// hangs on "initialize", and a process it forked holds its pipes for an hour): a run that waited
// for it, rather than killing its group, would not return; one that shut it down would have sent
// it more than "initialize". How long the refusal takes is bench/refused_run_bench.py's.
TEST(AnalyzeRun, AFirstRunRefusedBeforeItsPluginLoopEndsThePluginStartedForIt) {
    AnalyzeProject project;
    project.install_plugin("fixture", "record record.log\ninitialize hang\ngrandchild 3600\n");
    project.put("a.fx", "import a\n");
    project.put(".env", "AWS=AKIAIOSFODNN7EXAMPLE\n");
    auto refused = project.analyze({"--run-id", "r1", "--allow-unredacted-secrets"});
    EXPECT_EQ(refused.status, 78);
    EXPECT_THAT(refused.err, HasSubstr("QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED"));
    EXPECT_THAT(refused.err, Not(HasSubstr("plugin")));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM runs"), 0);
    // It may have been killed before it read anything; it was sent nothing after "initialize".
    std::error_code none;
    if (std::filesystem::exists(project.record_file("fixture"), none)) {
        const std::string record = quillmark::testing::read_file(project.record_file("fixture"));
        EXPECT_THAT(record, Not(HasSubstr("shutdown"))) << record;
        EXPECT_THAT(record, Not(HasSubstr("exit"))) << record;
    }
    // Nothing of its group runs on; a killed process may linger a moment as a zombie.
    const auto plugin = project.bin() / "quillmark-plugin-fixture";
    for (int i = 0; i < 500 && !processes_running(plugin).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_THAT(processes_running(plugin), ::testing::IsEmpty());

    project.install_plugin("fixture");
    auto run = project.analyze({"--run-id", "r2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("analyze complete: run r2 completed (graph: "));
}

TEST(AnalyzeRun, ResumeReopensACompletedRunUnderItsId) {
    AnalyzeProject project;
    ASSERT_EQ(fixture_run(project, {{"a.fx", "import a\n"}}).status, 0);
    std::string started = project.query("SELECT started_at FROM runs");
    auto resumed = project.analyze({"--resume", "r1"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_THAT(resumed.out, StartsWith("analyze complete: run r1 completed (graph: "));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM runs"), 1);
    EXPECT_EQ(project.query("SELECT status FROM runs"), "completed");
    EXPECT_EQ(project.query("SELECT started_at FROM runs"), started);

    auto again = project.analyze({"--run-id", "r1"});
    EXPECT_EQ(again.status, 1);
    EXPECT_THAT(again.err, StartsWith("Error: BeginRun\n\nCaused by:\n    sqlite error: "));
}

TEST(AnalyzeRun, UnchangedFilesAreSkippedUnlessAFullRunIsAsked) {
    AnalyzeProject project;
    ASSERT_EQ(fixture_run(project, {{"a.fx", "import b\n"}, {"b.fx", "import a\n"}}).status, 0);

    auto unchanged = project.analyze({"--run-id", "r2"}, {{"QUILLMARK_LOG", "info"}});
    ASSERT_EQ(unchanged.status, 0) << unchanged.err;
    EXPECT_THAT(unchanged.out, HasSubstr("4 edges; incremental: 2 unchanged files skipped)\n"));
    EXPECT_THAT(unchanged.err, HasSubstr("all plugin files unchanged; skipping plugin dispatch (incremental)"));

    auto full = project.analyze({"--run-id", "r3", "--no-incremental"}, {{"QUILLMARK_LOG", "info"}});
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_THAT(full.out, HasSubstr("4 edges)\n"));
    EXPECT_THAT(full.err, Not(HasSubstr("all plugin files unchanged")));

    // One file edited: its import of the unchanged file's module is written again.
    quillmark::testing::write_file(project.root() / "b.fx", "import a\n\n");
    auto edited = project.analyze({"--run-id", "r4"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_THAT(edited.out, HasSubstr("(graph: 4 entities incl. 0 subsystems, 4 edges; incremental: 1 unchanged file "
                                      "skipped)\n"));
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.edges_inserted') FROM runs WHERE id = 'r4'"), "2");
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.plugin_edges_dropped_unseen_total') FROM runs WHERE id = 'r4'"),
              "0");
}

TEST(AnalyzeRun, FreshRunIdIsAVersion4Uuid) {
    AnalyzeProject project;
    auto run = project.analyze({});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string id = project.query("SELECT id FROM runs");
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_EQ(run.out, "analyze complete: run " + id + " skipped_no_plugins\n");
}

// Two files declaring one function under two parents: the writer refuses the batch at its
// parent/contains check and rolls it back, yet the failure findings that explain it are
// stored, on the failed run; the next completed run leaves none of them.
TEST(AnalyzeRun, ARefusedBatchKeepsItsFailureFindingsUntilARunCompletes) {
    AnalyzeProject project;
    const std::string b_path = (project.root() / "b.fx").string();
    auto run = fixture_run(project, {{"a.fx", "def x\n"},
                                     {"b.fx", "@entity {\"id\": \"fixture:function:a.x\", \"kind\": \"function\", "
                                              "\"qualified_name\": \"a.x\", \"parent_id\": \"fixture:module:b\", "
                                              "\"source\": {\"file_path\": \"" + b_path + "\", \"source_range\": "
                                              "{\"start_line\": 1, \"end_line\": 1}}}\n"}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = 'r1'"), "failed");
    EXPECT_GE(project.count("SELECT count(*) FROM findings WHERE run_id = 'r1' AND rule_id = 'QKRN-DUPLICATE-LOCATOR'"),
              1);

    project.put("b.fx", "def y\n");
    auto next = project.analyze({"--run-id", "r2"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(project.count("SELECT count(*) FROM findings WHERE run_id = 'r1'"), 0);
}

} // namespace
} // namespace quillmark::analyze::testing
