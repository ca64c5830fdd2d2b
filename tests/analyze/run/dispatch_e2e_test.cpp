// `quillmark analyze` end to end over the plug-in dispatch: functions and calls across two
// files reach the index and the completion line counts them, reruns skip what did not change,
// a plug-in that hangs on a file or on its shutdown is killed with the matching finding, and
// nothing the plug-in started outlives its session.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "support/proc_state.h"

namespace quillmark::analyze::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCalls =
    "SELECT group_concat(e, ',') FROM (SELECT from_id || '>' || to_id AS e FROM edges WHERE kind = 'calls' ORDER BY e)";

// The completion line with the counts read back from the index.
std::string completion_line(const AnalyzeProject& project, const std::string& run_id,
                            const std::string& incremental) {
    return fmt::format("analyze complete: run {} completed (graph: {} entities incl. {} subsystems, {} edges{})\n",
                       run_id, project.count("SELECT COUNT(*) FROM entities"),
                       project.count("SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'"),
                       project.count("SELECT COUNT(*) FROM edges"), incremental);
}

std::string run_stat(const AnalyzeProject& project, const std::string& run_id, const std::string& key) {
    return project.query(fmt::format("SELECT json_extract(stats, '$.{}') FROM runs WHERE id = '{}'", key, run_id));
}

TEST(DispatchEndToEnd, FunctionsAndCrossFileCallsAreCountedAndUnchangedFilesSkipped) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    auto a = project.put("src/a.fx", "def f\n  call g\n  call src.b.h\ndef g\n");
    auto b = project.put("src/b.fx", "def h\n  call src.a.f\n");

    auto first = project.analyze({"--run-id", "r1"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, completion_line(project, "r1", ""));
    // Two files, two modules, three functions; a contains edge for each module and function.
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities"), 7);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM edges WHERE kind = 'contains'"), 5);
    EXPECT_EQ(project.query("SELECT parent_id FROM entities WHERE id = 'fixture:function:src.b.h'"),
              "fixture:module:src.b");
    const std::string calls = "fixture:function:src.a.f>fixture:function:src.a.g,"
                              "fixture:function:src.a.f>fixture:function:src.b.h,"
                              "fixture:function:src.b.h>fixture:function:src.a.f";
    EXPECT_EQ(project.query(kCalls), calls);
    EXPECT_EQ(run_stat(project, "r1", "entities_inserted"), "7");
    EXPECT_EQ(run_stat(project, "r1", "edges_inserted"), "8");

    auto rerun = project.analyze({"--run-id", "r2"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(rerun.out, completion_line(project, "r2", "; incremental: 2 unchanged files skipped"));
    EXPECT_EQ(project.query(kCalls), calls);
    EXPECT_EQ(run_stat(project, "r2", "entities_inserted"), "0");

    // A new modification time with the same bytes is still unchanged.
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::hours(1));
    fs::last_write_time(b, fs::last_write_time(b) + std::chrono::hours(1));
    auto touched = project.analyze({"--run-id", "r3"});
    ASSERT_EQ(touched.status, 0) << touched.err;
    EXPECT_EQ(touched.out, completion_line(project, "r3", "; incremental: 2 unchanged files skipped"));

    // One byte edited in b: only b is analysed again, its call now goes to g, and the call
    // into b from the unchanged file stays.
    quillmark::testing::write_file(b, "def h\n  call src.a.g\n");
    auto edited = project.analyze({"--run-id", "r4"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(edited.out, completion_line(project, "r4", "; incremental: 1 unchanged file skipped"));
    EXPECT_EQ(run_stat(project, "r4", "entities_inserted"), "3");
    EXPECT_EQ(project.query(kCalls), "fixture:function:src.a.f>fixture:function:src.a.g,"
                                     "fixture:function:src.a.f>fixture:function:src.b.h,"
                                     "fixture:function:src.b.h>fixture:function:src.a.g");
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities"), 7);
}

TEST(DispatchEndToEnd, FileTimeOutKeepsTheFilesBeforeItAndRecordsOneErrorFinding) {
    AnalyzeProject project;
    project.install_plugin("fixture");
    project.put("a.fx", "def f\n  call b.g\n");
    project.put("b.fx", "def g\n@hang\n");
    auto run = project.analyze({"--run-id", "r1"}, {{"QUILLMARK_PLUGIN_FILE_TIMEOUT_MS", "300"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("Error: analyze run r1 failed — 1 plugin(s) crashed: fixture: plugin fixture "
                                   "exceeded the per-file analysis timeout (300 ms) and was killed\n"));
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-PY-TIMEOUT'"), 1);
    EXPECT_EQ(project.query("SELECT severity || ' ' || json_extract(evidence, '$.metadata.phase') || ' ' || "
                            "json_extract(evidence, '$.metadata.timeout_ms') FROM findings "
                            "WHERE rule_id = 'QKRN-PY-TIMEOUT'"),
              "ERROR file 300");
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-INFRA-PLUGIN-CRASH'"), 0);
    EXPECT_EQ(project.query("SELECT status FROM runs"), "failed");
    // The first file was analysed before the hang and its function is kept.
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id = 'fixture:function:a.f'"), 1);
    EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id = 'fixture:module:b'"), 0);
}

TEST(DispatchEndToEnd, PluginIgnoringItsShutdownIsKilledAndTheRunCompletes) {
    struct Case {
        const char* name;
        const char* mode;
        std::int64_t shutdown_findings;
    };
    const Case cases[] = {
        {"never answers shutdown", "shutdown hang\n", 1},
        {"answers late", "shutdown sleep 5000\n", 1},
        {"answers but ignores exit", "on-exit hang\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzeProject project;
        project.install_plugin("fixture", c.mode);
        project.put("a.fx", "def f\n  call f\n");
        auto run = project.analyze({"--run-id", "r1"}, {{"QUILLMARK_PLUGIN_SHUTDOWN_TIMEOUT_MS", "200"}});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, completion_line(project, "r1", ""));
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-INFRA-PLUGIN-SHUTDOWN-TIMEOUT'"),
                  c.shutdown_findings);
        if (c.shutdown_findings == 1) {
            EXPECT_EQ(project.query("SELECT severity || ' ' || message FROM findings WHERE rule_id = "
                                    "'QKRN-INFRA-PLUGIN-SHUTDOWN-TIMEOUT'"),
                      "WARN plugin fixture exceeded the shutdown timeout (200 ms) and was killed; analysis results are "
                      "unaffected");
        }
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM findings WHERE severity = 'ERROR'"), 0);
        EXPECT_EQ(project.query("SELECT status FROM runs"), "completed");
        EXPECT_THAT(project.query("SELECT stats FROM runs"), Not(HasSubstr("failure_reason")));
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id = 'fixture:function:a.f'"), 1);
    }
}

// A process the plug-in forked keeps its pipes open and sleeps on: however the session ends
// (the plug-in exits as asked, it crashes, it is killed at a deadline), what is left of its
// process group is killed and none of it is running when analyze returns.
TEST(DispatchEndToEnd, NothingOfThePluginsProcessGroupOutlivesTheRun) {
    struct Case {
        const char* name;
        const char* file;
        int status;
    };
    const Case cases[] = {
        {"normal end", "def f\n", 0},
        {"crash", "def f\n@exit 3\n", 1},
        {"time-out", "def f\n@hang\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzeProject project;
        project.install_plugin("fixture", "record record.log\ngrandchild 60\n");
        project.put("a.fx", c.file);
        auto run = project.analyze({"--run-id", "r1"}, {{"QUILLMARK_PLUGIN_FILE_TIMEOUT_MS", "300"}});
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string record = quillmark::testing::read_file(project.record_file("fixture"));
        std::smatch group;
        ASSERT_TRUE(std::regex_search(record, group, std::regex("group (\\d+)\n"))) << record;
        const pid_t pgid = std::stoi(group[1]);
        const std::vector<pid_t> left = quillmark::testing::live_in_group_or_children(pgid);
        EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the plug-in's group still running";
        for (pid_t pid : left) ::kill(pid, SIGKILL);
    }
}

// The run reads a file's replies only once the two files after it are with the writer: a refusal
// is found with the batches after it already sent, wherever it falls in the stream, and still
// leaves nothing of the later files written, though they fill batches that commit.
TEST(DispatchEndToEnd, WriterRefusalStopsTheStreamBeforeTheFilesAfterIt) {
    struct Case {
        const char* name;
        int files_after; // files after the refused one, each already sent when it is found
    };
    for (const Case& c : {Case{"refused file last", 0}, Case{"one file after it", 1}, Case{"two after it", 2},
                          Case{"three after it", 3}}) {
        SCOPED_TRACE(c.name);
        AnalyzeProject project;
        project.install_plugin("fixture");
        std::string defs;
        for (int i = 0; i < 40; ++i) defs += fmt::format("def f{}\n", i);
        project.put("a.fx", defs);
        project.put("b.fx", "def x\n@edges 1\n"); // a call edge without a byte range, which the writer refuses
        for (int i = 0; i < c.files_after; ++i) project.put(fmt::format("{}.fx", char('c' + i)), defs);
        auto run = project.analyze({"--run-id", "r1"});
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr("InsertEdge (calls fixture:module:b -> fixture:module:b): "));
        EXPECT_THAT(run.err, HasSubstr("QKRN-INFRA-EDGE-SOURCE-RANGE-CONTRACT"));
        EXPECT_EQ(project.query("SELECT status FROM runs"), "failed");
        // The first batch of 50 commands, all of a.fx, was committed before the refusal.
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id GLOB 'fixture:function:a.*'"), 40);
        EXPECT_EQ(project.count("SELECT COUNT(*) FROM entities WHERE id GLOB 'fixture:*:[cdef]*'"), 0);
    }
}

} // namespace
} // namespace quillmark::analyze::testing
