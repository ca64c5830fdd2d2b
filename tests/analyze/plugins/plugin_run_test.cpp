// The supervised plug-in run against the fixture plug-in: batches in file order, the deadlines
// of handshake, file and shutdown, crashes and how the child ended, and a receiver gone.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "analyze/plugins/file_analysis.h"
#include "analyze/plugins/plugin_run.h"
#include "analyze/support/plugin_run_support.h"
#include "analyze/walk/source_walk.h"
#include "base/ids/hash.h"
#include "base/log/log.h"

namespace quillmark::analyze::plugins {
namespace {

namespace fs = std::filesystem;
using testing::find_rule;
using testing::rule_ids;

class PluginRunTest : public ::testing::Test {
protected:
    plugin::discovery::DiscoveredPlugin fixture(const std::string& mode = "") {
        return testing::install_fixture(m_prefix.path(), mode);
    }
    testing::Project project;

private:
    quillmark::testing::TempDir m_prefix;
};

TEST_F(PluginRunTest, CompletedRunSendsOneBatchPerFileInOrderThenFinished) {
    auto a = project.put("a.fx", "def main\ncall helper\nimport b\n");
    auto b = project.put("b.fx", "def helper\n");
    auto plugin = fixture();
    auto run = testing::run_collecting(testing::fixture_input(plugin, project.root, {a, b}));

    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    EXPECT_FALSE(run.outcome.timed_out);
    EXPECT_TRUE(run.outcome.host_findings.empty());
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[0].source_file_id, "core:file:a.fx");
    EXPECT_EQ(run.files[1].source_file_id, "core:file:b.fx");
    const auto& core = run.files[0].entities.front();
    EXPECT_EQ(core.id, "core:file:a.fx");
    EXPECT_EQ(core.record.entity.plugin_id, "core");
    EXPECT_EQ(core.record.entity.kind, "file");
    EXPECT_EQ(core.record.entity.name, "a.fx");
    EXPECT_EQ(core.record.entity.source_file_path, a.native());
    EXPECT_EQ(core.record.entity.content_hash, base::blake3_hex("def main\ncall helper\nimport b\n"));
    // Neither secret-scan input names the file.
    EXPECT_EQ(core.record.entity.properties, R"({"briefing_blocked":"unscanned_source","language":"fixture"})");

    // The "imports" edge waits for the closing message; its target was analysed in this run.
    for (const auto& file : run.files)
        for (const auto& edge : file.edges) EXPECT_NE(edge.edge.kind, "imports") << plugins::edge_label(edge.edge);
    ASSERT_TRUE(run.finished.has_value());
    ASSERT_EQ(run.finished->deferred_edges.size(), 1u);
    EXPECT_EQ(plugins::edge_label(run.finished->deferred_edges[0].edge), "(imports fixture:function:a.main -> fixture:module:b)");
    EXPECT_EQ(run.finished->imports_skipped_external, 0u);
}

TEST_F(PluginRunTest, NoFilesSendsOnlyAnEmptyFinished) {
    auto run = testing::run_collecting(testing::fixture_input(fixture(), project.root, {}));
    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    EXPECT_TRUE(run.files.empty());
    ASSERT_TRUE(run.finished.has_value());
    EXPECT_TRUE(run.finished->deferred_edges.empty());
    EXPECT_EQ(run.finished->imports_skipped_external, 0u);
}

TEST_F(PluginRunTest, FileDeadlineKillsTheProcessGroupAndRaisesTheTimeOut) {
    auto a = project.put("a.fx", "def main\n");
    auto b = project.put("b.fx", "@hang\n");
    auto c = project.put("c.fx", "def later\n");
    // A process of the plug-in's group keeps the pipes open: only a group kill ends the read.
    auto plugin = fixture("grandchild 3600\n");
    auto input = testing::fixture_input(plugin, project.root, {a, b, c});
    input.timeouts.file_ms = 300;
    auto run = testing::run_collecting(std::move(input));

    EXPECT_TRUE(run.outcome.crashed());
    EXPECT_TRUE(run.outcome.timed_out);
    EXPECT_EQ(run.outcome.reason, "plugin fixture exceeded the per-file analysis timeout (300 ms) and was killed");
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_FALSE(run.finished.has_value());
    EXPECT_EQ(rule_ids(run.outcome.host_findings), std::vector<std::string>{"QKRN-PY-TIMEOUT"});
    const auto& timeout = run.outcome.host_findings[0];
    EXPECT_EQ(timeout.message, run.outcome.reason);
    EXPECT_EQ(timeout.properties, (std::map<std::string, std::string>{
                                       {"phase", "file"}, {"plugin_id", "fixture"}, {"timeout_ms", "300"}}));
    // The grandchild went with the group; a zombie may linger a moment before init reaps it.
    for (int i = 0; i < 100 && !testing::processes_running(plugin.executable_path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(testing::processes_running(plugin.executable_path).empty());
}

TEST_F(PluginRunTest, HandshakeDeadlineKillsWithoutAnOutOfMemoryFinding) {
    auto a = project.put("a.fx", "def main\n");
    auto input = testing::fixture_input(fixture("initialize hang\n"), project.root, {a});
    input.timeouts.handshake_ms = 300;
    auto run = testing::run_collecting(std::move(input));

    EXPECT_TRUE(run.outcome.crashed());
    EXPECT_TRUE(run.outcome.timed_out);
    EXPECT_EQ(run.outcome.reason, "plugin fixture exceeded the handshake timeout (300 ms) and was killed");
    EXPECT_EQ(rule_ids(run.outcome.host_findings), std::vector<std::string>{"QKRN-PY-TIMEOUT"});
    EXPECT_EQ(run.outcome.host_findings[0].properties.at("phase"), "handshake");
    EXPECT_TRUE(run.files.empty());
    EXPECT_FALSE(run.finished.has_value());
}

TEST_F(PluginRunTest, IgnoredShutdownIsKilledAtItsDeadlineAndTheRunStillCompletes) {
    auto a = project.put("a.fx", "def main\n");
    auto input = testing::fixture_input(fixture("shutdown hang\n"), project.root, {a});
    input.timeouts.shutdown_ms = 200;
    auto run = testing::run_collecting(std::move(input));

    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    EXPECT_FALSE(run.outcome.timed_out);
    EXPECT_EQ(run.files.size(), 1u);
    EXPECT_TRUE(run.finished.has_value());
    ASSERT_EQ(rule_ids(run.outcome.host_findings), std::vector<std::string>{"QKRN-INFRA-PLUGIN-SHUTDOWN-TIMEOUT"});
    const auto& finding = run.outcome.host_findings[0];
    EXPECT_EQ(finding.message,
              "plugin fixture exceeded the shutdown timeout (200 ms) and was killed; analysis results are unaffected");
    EXPECT_EQ(finding.properties, (std::map<std::string, std::string>{{"plugin_id", "fixture"}, {"timeout_ms", "200"}}));
}

TEST_F(PluginRunTest, ChildLeftRunningAfterShutdownIsKilledByTheReapWithoutAFinding) {
    auto a = project.put("a.fx", "def main\n");
    auto plugin = fixture("on-exit hang\n");
    auto run = testing::run_collecting(testing::fixture_input(plugin, project.root, {a}));
    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    EXPECT_TRUE(run.outcome.host_findings.empty());
    EXPECT_TRUE(testing::processes_running(plugin.executable_path).empty());
}

TEST_F(PluginRunTest, CrashInTheSecondFileKeepsTheFirstBatchAndTellsHowTheChildEnded) {
    struct Case {
        std::string directive;
        std::vector<std::string> rules;
    };
    const std::vector<Case> cases = {
        {"@exit 3", {}},
        {"@abort", {"QKRN-INFRA-PLUGIN-ABORTED"}},
        {"@segv", {"QKRN-INFRA-PLUGIN-OOM-KILLED"}},
    };
    auto a = project.put("a.fx", "def main\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directive);
        auto b = project.put("b.fx", c.directive + "\n");
        quillmark::testing::TempDir prefix;
        auto run = testing::run_collecting(
            testing::fixture_input(testing::install_fixture(prefix.path()), project.root, {a, b}));
        EXPECT_TRUE(run.outcome.crashed());
        EXPECT_FALSE(run.outcome.timed_out);
        EXPECT_EQ(run.outcome.reason,
                  "plugin fixture transport/protocol error: IO error while reading/writing frame: EOF in header section");
        ASSERT_EQ(run.files.size(), 1u);
        EXPECT_EQ(run.files[0].source_file_id, "core:file:a.fx");
        EXPECT_FALSE(run.finished.has_value());
        EXPECT_EQ(rule_ids(run.outcome.host_findings), c.rules);
    }
}

TEST_F(PluginRunTest, EveryWayAHandshakeOrAFileFailsHasItsText) {
    struct Case {
        std::string name;
        std::string mode;     // the fixture's mode file
        std::string manifest; // replaces reads_outside_project_root = false when set
        std::string file;     // the one file's content
        std::string reason;
        std::vector<std::string> rules;
    };
    const std::vector<Case> cases = {
        {"capability refused", "", "reads_outside_project_root = true", "def main\n",
         "plugin fixture refused handshake: ", {"QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY"}},
        {"handshake error", "initialize error -32000 boom\n", "", "def main\n",
         "plugin fixture spawn/handshake error: protocol error: code=-32000, message=boom", {}},
        {"file error", "", "", "@error -32000 boom\n",
         "plugin fixture transport/protocol error: code=-32000, message=boom", {}},
        {"path escapes", "", "", "@escape 11\n", "plugin fixture tripped path-escape breaker",
         {"QKRN-INFRA-PLUGIN-DISABLED-PATH-ESCAPE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillmark::testing::TempDir prefix;
        std::vector<std::pair<std::string, std::string>> replacements;
        if (!c.manifest.empty()) replacements.emplace_back("reads_outside_project_root = false", c.manifest);
        auto plugin = testing::install_fixture(prefix.path(), c.mode, replacements);
        auto a = project.put("a.fx", c.file);
        auto run = testing::run_collecting(testing::fixture_input(plugin, project.root, {a}));
        EXPECT_TRUE(run.outcome.crashed());
        EXPECT_FALSE(run.outcome.timed_out);
        EXPECT_EQ(run.outcome.reason.substr(0, c.reason.size()), c.reason) << run.outcome.reason;
        for (const auto& rule : c.rules) EXPECT_NE(find_rule(run.outcome.host_findings, rule), nullptr) << rule;
        EXPECT_TRUE(run.files.empty());
        EXPECT_FALSE(run.finished.has_value());
    }
}

TEST_F(PluginRunTest, SpawnFailureNamesThePluginAndTheSpawnError) {
    auto plugin = fixture();
    plugin.executable_path = project.root / "quillmark-plugin-fixture"; // no such file
    auto run = testing::run_collecting(testing::fixture_input(plugin, project.root, {}));
    EXPECT_TRUE(run.outcome.crashed());
    EXPECT_EQ(run.outcome.reason.rfind("failed to spawn plugin fixture: spawn ", 0), 0u) << run.outcome.reason;
    EXPECT_TRUE(run.outcome.host_findings.empty());
    EXPECT_FALSE(run.finished.has_value());
}

TEST_F(PluginRunTest, ReceiverGoneEndsTheRunWithReceiverClosed) {
    auto a = project.put("a.fx", "def main\n");
    auto [sender, receiver] = batch_channel();
    receiver.close();
    auto outcome = run_plugin(testing::fixture_input(fixture(), project.root, {a}), std::move(sender));
    EXPECT_TRUE(outcome.crashed());
    EXPECT_EQ(outcome.reason, "plugin batch receiver closed");
}

TEST_F(PluginRunTest, FileThatLeavesTheRootIsSkippedWithAFindingAndTheNextIsAnalysed) {
    quillmark::testing::TempDir outside;
    quillmark::testing::write_file(outside / "secret.fx", "def x\n");
    fs::create_symlink(outside / "secret.fx", project.root / "link.fx");
    auto b = project.put("b.fx", "def main\n");
    auto run = testing::run_collecting(testing::fixture_input(fixture(), project.root, {project.root / "link.fx", b}));

    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    ASSERT_EQ(run.files.size(), 1u);
    EXPECT_EQ(run.files[0].source_file_id, "core:file:b.fx");
    const auto* skipped = find_rule(run.outcome.host_findings, "QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED");
    ASSERT_NE(skipped, nullptr);
    std::string shown = (project.root / "link.fx").native();
    EXPECT_EQ(skipped->message, "source file skipped before plugin dispatch because jail-safe open failed: " + shown);
    EXPECT_EQ(skipped->properties.at("anchor_file_path"), shown);
    EXPECT_EQ(skipped->properties.at("file_path"), shown);
    EXPECT_FALSE(skipped->properties.at("error").empty());
}

// Files the walk gave, changed before the per-file loop opens them, are proved again: a link out
// of the root (in the file's place or in a directory's on the way) and a file gone are refused
// with the open's refusal, and a link kept inside the root is followed to the file it names,
// whose bytes are the ones hashed.
TEST_F(PluginRunTest, FilesSwappedBetweenTheWalkAndTheReadAreProvedAgain) {
    quillmark::testing::TempDir outside;
    quillmark::testing::write_file(outside / "secret.fx", "def leaked\n");
    quillmark::testing::write_file(outside / "pkg" / "c.fx", "def leaked\n");
    const fs::path out = fs::canonical(outside.path());
    for (const char* name : {"a.fx", "b.fx", "d.fx", "keep.fx", "pkg/c.fx"}) project.put(name, "def f\n");
    project.put("inner/real.txt", "def real\n");
    walk::SourceWalkResult walked = walk::walk_source_tree(project.root, {"fx"});
    ASSERT_EQ(walked.files.size(), 5u);

    struct Swap {
        const char* file;
        std::function<void(const fs::path&)> swap;
        std::string refusal; // empty: analysed
    };
    const std::vector<Swap> swaps = {
        {"a.fx",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(out / "secret.fx", p);
         },
         "Path escape: " + (out / "secret.fx").string() + " resolves outside jail root"},
        {"pkg/c.fx",
         [&](const fs::path& p) {
             fs::rename(p.parent_path(), project.root / "pkg-moved");
             fs::create_directory_symlink(out / "pkg", p.parent_path());
         },
         "Path escape: " + (out / "pkg" / "c.fx").string() + " resolves outside jail root"},
        {"d.fx", [](const fs::path& p) { fs::remove(p); }, "No such file or directory (os error 2)"},
        {"b.fx",
         [&](const fs::path& p) {
             fs::remove(p);
             fs::create_symlink(project.root / "inner" / "real.txt", p);
         },
         ""},
    };
    for (const Swap& s : swaps) s.swap(project.root / s.file);
    auto run = testing::run_collecting(testing::fixture_input(fixture(), project.root, walked.files));

    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[0].source_file_id, "core:file:inner/real.txt");
    EXPECT_EQ(run.files[0].entities.front().record.entity.content_hash, base::blake3_hex("def real\n"));
    EXPECT_EQ(run.files[1].source_file_id, "core:file:keep.fx");
    for (const Swap& s : swaps) {
        if (s.refusal.empty()) continue;
        SCOPED_TRACE(s.file);
        const std::string shown = (project.root / s.file).native();
        const plugin::records::HostFinding* refused = nullptr;
        for (const auto& finding : run.outcome.host_findings)
            if (finding.rule_id == "QKRN-INFRA-PLUGIN-JAIL-OPEN-FAILED" && finding.properties.at("file_path") == shown)
                refused = &finding;
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->properties.at("error"), "safe-open " + shown + ": " + s.refusal);
    }
}

TEST_F(PluginRunTest, ImportOfAnUnchangedFileIsKeptAndOneOfNothingIsCounted) {
    auto a = project.put("a.fx", "import b\nimport nowhere\n");
    auto input = testing::fixture_input(fixture(), project.root, {a});
    // b.fx was not dispatched: it is unchanged since the last run, which stored its module.
    input.prior_locator_paths = {{"fixture:module:b", (project.root / "b.fx").native()}};
    input.prior_file_scope_claims = {"fixture:module:b"};
    auto run = testing::run_collecting(std::move(input));
    ASSERT_TRUE(run.finished.has_value());
    ASSERT_EQ(run.finished->deferred_edges.size(), 1u);
    EXPECT_EQ(run.finished->deferred_edges[0].edge.to_id, "fixture:module:b");
    EXPECT_EQ(run.finished->imports_skipped_external, 1u);
}

// Records what the per-file loop reports, in order.
class RecordingProgress : public PluginProgress {
public:
    void file_started(std::string_view plugin_id, std::string_view path) override {
        events.push_back("start " + std::string(plugin_id) + " " + fs::path(path).filename().native());
    }
    void file_ended() override { events.push_back("end"); }
    void file_processed() override { events.push_back("processed"); }
    std::vector<std::string> events;
};

// Files that do not open are told in their place among the analysed ones, their findings in
// the files' order.
TEST_F(PluginRunTest, ProgressSeesEveryFileAnalysedOrSkipped) {
    auto a = project.put("a.fx", "def main\n");
    auto b = project.put("b.fx", "def helper\n");
    auto progress = std::make_shared<RecordingProgress>();
    auto input = testing::fixture_input(
        fixture(), project.root, {project.root / "gone.fx", a, project.root / "lost.fx", b, project.root / "none.fx"});
    input.progress = progress;
    auto run = testing::run_collecting(std::move(input));
    EXPECT_FALSE(run.outcome.crashed()) << run.outcome.reason;
    EXPECT_EQ(progress->events,
              (std::vector<std::string>{"start fixture gone.fx", "end", "processed", "start fixture a.fx", "end",
                                        "processed", "start fixture lost.fx", "end", "processed", "start fixture b.fx",
                                        "end", "processed", "start fixture none.fx", "end", "processed"}));
    std::vector<std::string> skipped;
    for (const auto& finding : run.outcome.host_findings)
        skipped.push_back(fs::path(finding.properties.at("file_path")).filename().native());
    EXPECT_EQ(skipped, (std::vector<std::string>{"gone.fx", "lost.fx", "none.fx"}));
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[1].source_file_id, "core:file:b.fx");
}

// A large honest project is not stopped by the fixed cap: the cap in force grows with the files
// the run gives the plug-in, while a plug-in sending more than 200 records a file is still refused.
// The fixed cap is lowered to 5000 so that 30 files pass it.
TEST_F(PluginRunTest, RecordCapInForceIs200RecordsForEachFileGivenAboveTheFixedCap) {
    struct Case {
        int records_per_file; // the module entity and its extra edges
        bool stopped;
    };
    const std::vector<Case> cases = {{250, true}, {180, false}};
    constexpr int kFiles = 30;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.records_per_file);
        std::vector<fs::path> files;
        const std::string text = "@edges " + std::to_string(c.records_per_file - 1) + "\n";
        for (int i = 0; i < kFiles; ++i) files.push_back(project.put("many/f" + std::to_string(i) + ".fx", text));

        auto [sender, receiver] = batch_channel();
        auto input = testing::fixture_input(fixture(), project.root, files);
        input.fixed_record_cap = 5000;
        PluginTask task = PluginTask::start(std::move(input), std::move(sender));
        std::size_t file_batches = 0;
        bool finished = false;
        while (auto batch = receiver.recv()) {
            if (std::holds_alternative<FileBatch>(*batch)) ++file_batches;
            else finished = true;
        }
        auto outcome = join_plugin_task(task.join(), "fixture");

        if (c.stopped) {
            EXPECT_TRUE(outcome.crashed());
            EXPECT_EQ(outcome.reason, "plugin fixture exceeded entity-count cap");
            EXPECT_EQ(file_batches, 24u); // 6000 records fill 24 files; the next one is refused
            EXPECT_FALSE(finished);
            const auto* cap = find_rule(outcome.host_findings, "QKRN-INFRA-PLUGIN-ENTITY-CAP");
            ASSERT_NE(cap, nullptr);
            EXPECT_EQ(*cap, plugin::records::finding_entity_cap(6000, 6001));
        } else {
            EXPECT_FALSE(outcome.crashed()) << outcome.reason;
            EXPECT_EQ(file_batches, static_cast<std::size_t>(kFiles)); // 5400 records, past the fixed cap
            EXPECT_TRUE(finished);
            EXPECT_EQ(find_rule(outcome.host_findings, "QKRN-INFRA-PLUGIN-ENTITY-CAP"), nullptr);
        }
    }
}

TEST(CoreFileEntityTest, BriefingBlockFollowsTheSecretScanVerdictOfTheCanonicalPath) {
    testing::Project project;
    auto path = project.put("a.fx", "x\n");
    struct Case {
        plugin::records::FlaggedPaths flagged;
        plugin::records::ScannedPaths scanned;
        std::string properties;
    };
    const std::vector<Case> cases = {
        {{{path, plugin::records::BriefingReason::SecretPresent}}, {path}, R"({"briefing_blocked":"secret_present","language":"fx"})"},
        {{}, {path}, R"({"language":"fx"})"},
        {{}, {}, R"({"briefing_blocked":"unscanned_source","language":"fx"})"},
    };
    for (const auto& c : cases) {
        SourceTextCache texts(project.root);
        auto core = core_file_entity(project.root, path.native(), "fx", c.flagged, c.scanned, texts, "t");
        ASSERT_TRUE(core.ok()) << core.error().joined();
        EXPECT_EQ(core->record.entity.properties, c.properties);
    }
}

TEST(PluginTaskTest, FailureEscapingTheTaskBecomesACrashWithoutFindings) {
    std::string lines;
    base::log::capture_for_tests(&lines, base::log::Filter::info());
    auto outcome = join_plugin_task(base::Error("boom"), "fixture");
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    EXPECT_TRUE(outcome.crashed());
    EXPECT_EQ(outcome.reason, "plugin task for fixture panicked: boom");
    EXPECT_TRUE(outcome.host_findings.empty());
    EXPECT_NE(lines.find("plugin task panicked; recording as crash"), std::string::npos) << lines;
}

} // namespace
} // namespace quillmark::analyze::plugins
