// The run operations beneath the tools: the child's command line, reaping, the group kill,
// the cancelled-run write and the end of a session's runs.
#include "mcp/tools/analyze/analyze_runs.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mcp/tools/analyze/analyze_fixture.h"
#include "base/errors/os_error.h"
#include "base/text/path_display.h"
#include "support/log_capture.h"
#include "support/proc_state.h"

namespace quillmark::mcp::tools::analyze {
namespace {

using base::Json;
using mcp::testing::AnalyzeSession;
using ::testing::ElementsAre;
using quillmark::testing::gone_or_zombie;

// Compares the whole argument list, so an added, missing or reordered argument fails. The relative
// project and configuration paths must arrive unchanged.
TEST(AnalyzeRunSpec, ArgumentsEndWithTheProgressPathOrTheConfiguration) {
    AnalyzeLaunch launch{"/opt/q/quillmark", "rel/proj", "id-1", "/s/runs/id-1.progress.json", std::nullopt};
    base::ProcessSpec plain = analyze_run_spec(launch);
    EXPECT_EQ(plain.program, "/opt/q/quillmark");
    EXPECT_THAT(plain.args, ElementsAre("analyze", "rel/proj", "--run-id", "id-1", "--progress-file",
                                        "/s/runs/id-1.progress.json"));
    EXPECT_EQ(plain.stdin_mode, base::Stdio::Null);
    EXPECT_EQ(plain.stdout_mode, base::Stdio::Null);
    EXPECT_EQ(plain.stderr_mode, base::Stdio::Null);
    // A group of its own is what lets kill_run_process_group reach the child's descendants without
    // hitting the session.
    EXPECT_TRUE(plain.own_process_group);
    // On Linux this signal is sent when the thread that forked the child ends, not only when the
    // whole process does. The registry test at the end of the file depends on that difference.
    EXPECT_EQ(plain.parent_death_signal, SIGKILL);
    EXPECT_FALSE(plain.env);
    EXPECT_TRUE(plain.env_changes.empty());
    EXPECT_FALSE(plain.cwd);

    // The configuration is appended after the progress path, and only when it is set.
    launch.config_path = "conf/q.yaml";
    EXPECT_THAT(analyze_run_spec(launch).args, ElementsAre("analyze", "rel/proj", "--run-id", "id-1", "--progress-file",
                                                           "/s/runs/id-1.progress.json", "--config", "conf/q.yaml"));
}

// An executable shell script of `body` beside the other files of the test, started as a run.
AnalyzeRunHandle run_script(const quillmark::testing::TempDir& dir, const std::string& name, const std::string& body) {
    // The name serves as script name, run id and stem of the progress file. The scripts here
    // ignore their arguments, so a test that needs a progress file writes it itself.
    const auto program = dir / (name + ".sh");
    quillmark::testing::write_file(program, "#!/bin/sh\n" + body + "\n");
    ::chmod(program.c_str(), 0755);
    return quillmark::testing::must(
        spawn_analyze_run({program, dir.path(), name, dir / (name + ".progress.json"), std::nullopt}, "unix:1"),
        "spawn " + name);
}

// Three runs cover the cases: ended with a file, ended with exit code 3 and no file, and still
// running. Ended runs are forgotten whatever their exit code.
TEST(ReapProgressFiles, ForgetsEndedRunsAndDeletesTheirFiles) {
    quillmark::testing::TempDir dir;
    RunMap runs;
    runs.emplace("ended", run_script(dir, "ended", "exit 0"));
    runs.emplace("never-wrote", run_script(dir, "never-wrote", "exit 3"));
    runs.emplace("alive", run_script(dir, "alive", "exec sleep 30"));
    // Written by the test in place of the scripts. The waits that follow make sure both short
    // scripts have ended before the reap looks at them.
    quillmark::testing::write_file(dir / "ended.progress.json", "{}");
    quillmark::testing::write_file(dir / "alive.progress.json", "{}");
    (void)runs.at("ended").child.wait();
    (void)runs.at("never-wrote").child.wait();
    {
        // Captures from debug up, because that is the level at which a failed delete is logged.
        quillmark::testing::LogCapture logs("debug");
        reap_progress_files(runs);
        EXPECT_EQ(logs.lines(), ""); // a file never written is no failure
    }
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_TRUE(runs.contains("alive"));
    EXPECT_FALSE(std::filesystem::exists(dir / "ended.progress.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "alive.progress.json"));

    // The kill marks the handle and ends the child but leaves the map entry and the file; the next
    // reap removes both.
    kill_run_process_group(runs.at("alive"));
    EXPECT_TRUE(runs.at("alive").killed);
    EXPECT_FALSE(run_is_alive(runs.at("alive")));
    reap_progress_files(runs);
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "alive.progress.json"));
}

// A progress file that cannot be deleted stays on disk with a debug line saying so, and its run
// is forgotten all the same.
TEST(ReapProgressFiles, AFileThatCannotBeDeletedIsLoggedAndItsRunStillForgotten) {
    quillmark::testing::TempDir dir;
    RunMap runs;
    runs.emplace("stuck", run_script(dir, "stuck", "exit 0"));
    const auto progress = dir / "stuck.progress.json";
    // A directory with an entry in it cannot be removed by a plain delete, whoever runs the test,
    // whereas a permission bit would not stop root.
    std::filesystem::create_directory(progress);
    quillmark::testing::write_file(progress / "inside", "x");
    (void)runs.at("stuck").child.wait();
    quillmark::testing::LogCapture logs("debug");
    reap_progress_files(runs);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(std::filesystem::exists(progress / "inside"));
    EXPECT_EQ(logs.lines(), "DEBUG quillmark_mcp::analyze_runs: reap analyze progress file failed (left on disk) error=" +
                                base::os_error_text(ENOTEMPTY) + " path=" + base::display_path(progress) + "\n");
}

TEST(KillRunProcessGroup, ReachesTheWholeGroupAndToleratesAnEndedChild) {
    quillmark::testing::TempDir dir;
    const auto pid_file = dir / "grandchild.pid";
    // The shell starts a grandchild in its own group and then waits, so both are alive at the
    // kill. The pid is written to a temporary name and renamed, so the file never appears half
    // written.
    auto handle = run_script(dir, "group", "sleep 30 & echo $! > '" + pid_file.string() + ".tmp'; mv '" +
                                               pid_file.string() + ".tmp' '" + pid_file.string() + "'; wait");
    // Polls for up to 10 s, 1000 times 10 ms.
    for (int i = 0; i < 1000 && !std::filesystem::exists(pid_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const pid_t grandchild = std::stoi(quillmark::testing::read_file(pid_file));
    kill_run_process_group(handle);
    EXPECT_TRUE(handle.killed);
    // The kill also collects the direct child, so no later poll is needed to clear it.
    EXPECT_TRUE(handle.child.reaped());
    // The grandchild's parent was the shell, now gone: init reaps it, or it lingers as a zombie.
    for (int i = 0; i < 500 && !gone_or_zombie(grandchild); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone_or_zombie(grandchild));

    auto ended = run_script(dir, "ended", "exit 0");
    // Exited, and not yet polled: the wait leaves the child a zombie for the kill to reap.
    siginfo_t info{};
    // WNOWAIT reports the exit without collecting it, so the handle still counts the child as not
    // reaped.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(ended.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ended.child.reaped());
    kill_run_process_group(ended);
    // The flag is set even though the script had exited by itself before the kill.
    EXPECT_TRUE(ended.killed);
    EXPECT_TRUE(ended.child.reaped());
}

// The write changes a row only while its status is running, so a run that finished first keeps its
// own result and stats. The return value tells the outcomes apart.
TEST(PersistCancelledRun, WritesOnlyARunStillRunning) {
    AnalyzeSession s;
    s.running_row("live");
    s.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES ('done', 'x', 'y', '{}', "
          "'{\"files\":1}', 'completed')");
    quillmark::testing::LogCapture logs;
    EXPECT_EQ(persist_cancelled_run(s.db_path, "live", "unix:5"), CancelWrite::Written);
    EXPECT_EQ(persist_cancelled_run(s.db_path, "done", "unix:5"), CancelWrite::AlreadyEnded);
    EXPECT_EQ(persist_cancelled_run(s.db_path, "absent", "unix:5"), CancelWrite::NoRow);
    EXPECT_EQ(persist_cancelled_run(s.db_path, "live", "unix:6"), CancelWrite::AlreadyEnded); // ended by the first
    EXPECT_EQ(s.row_text("live", "status"), "failed");
    // Still the stamp of the first call; the later one with unix:6 changed nothing.
    EXPECT_EQ(s.row_text("live", "completed_at"), "unix:5");
    EXPECT_EQ(s.row_text("live", "stats"), R"({"failure_reason":"cancelled via MCP analyze_cancel","terminal_reason":"cancelled"})");
    EXPECT_EQ(s.row_text("done", "status"), "completed");
    EXPECT_EQ(s.row_text("done", "stats"), R"({"files":1})");
    // An ended or absent run is an ordinary outcome and logs nothing.
    EXPECT_EQ(logs.lines(), "");
}

TEST(PersistCancelledRun, LogsEachFailureWithTheRunId) {
    quillmark::testing::TempDir dir;
    {
        quillmark::testing::LogCapture logs;
        EXPECT_EQ(persist_cancelled_run(dir / "missing.db", "r1", "unix:5"), CancelWrite::Failed);
        EXPECT_TRUE(logs.contains("cancel: open db for terminal write failed")) << logs.lines();
        EXPECT_TRUE(logs.contains("r1")) << logs.lines();
        // Opening for the write must not create a missing database.
        EXPECT_FALSE(std::filesystem::exists(dir / "missing.db"));
    }
    {
        quillmark::testing::write_file(dir / "not-sqlite.db", std::string(4096, 'x'));
        quillmark::testing::LogCapture logs;
        EXPECT_EQ(persist_cancelled_run(dir / "not-sqlite.db", "r2", "unix:5"), CancelWrite::Failed);
        EXPECT_TRUE(logs.contains("cancel: write pragmas failed")) << logs.lines();
    }
    {
        AnalyzeSession s;
        s.sql("DROP TABLE runs");
        quillmark::testing::LogCapture logs;
        EXPECT_EQ(persist_cancelled_run(s.db_path, "r3", "unix:5"), CancelWrite::Failed);
        EXPECT_TRUE(logs.contains("failed to persist cancelled run terminal state (registry still reports cancelled)"))
            << logs.lines();
    }
}

TEST(CancelledRunStats, IsCompactWithTheReasonFirst) {
    // The exact text matters to readers of the row: analyze_status_envelope reports a run as
    // cancelled when its stats carry this terminal_reason.
    EXPECT_EQ(cancelled_run_stats(kCancelledByTool),
              R"({"failure_reason":"cancelled via MCP analyze_cancel","terminal_reason":"cancelled"})");
}

// Sets up one live run and one already ended, then ends the session. Both progress files must go,
// but only the live run has a row to record as cancelled.
TEST(AnalyzeRunRegistry, TheSessionsEndKillsLiveRunsRecordsThemCancelledAndDeletesEveryProgressFile) {
    AnalyzeSession s;
    const Json started = s.envelope("analyze_start");
    ASSERT_EQ(started["ok"], true) << started;
    const std::string run_id = started["result"]["run_id"];
    const auto pid = started["result"]["pid"].get<pid_t>();
    const std::filesystem::path live_progress = started["result"]["progress_file"].get<std::string>();
    // Returns once the stub has written its record, so the script is known to be running before
    // the session ends.
    s.started_record();
    // The stub never touches the database. Without this row the cancelled state would have nowhere
    // to be written.
    s.running_row(run_id);
    quillmark::testing::write_file(live_progress, "{}");
    // A run that ended on its own before the session did, never reaped by a later start.
    auto ended = run_script(s.dir, "ended", "exit 0");
    // Copied now, because the handle is moved into the map below.
    const auto ended_progress = ended.progress_path;
    quillmark::testing::write_file(ended_progress, "{}");
    (void)ended.child.wait();
    s.server.run_registry->with_runs([&](RunMap& runs) { runs.emplace("ended", std::move(ended)); });

    s.server.run_registry->end_session();
    // Checked without polling: the child must be dead by the time end_session returns.
    EXPECT_TRUE(gone_or_zombie(pid));
    EXPECT_TRUE(s.server.run_registry->with_runs([](RunMap& runs) { return runs.empty(); }));
    EXPECT_FALSE(std::filesystem::exists(live_progress));
    EXPECT_FALSE(std::filesystem::exists(ended_progress));
    EXPECT_EQ(s.row_text(run_id, "status"), "failed");
    EXPECT_EQ(s.row_text(run_id, "stats"), R"({"failure_reason":"cancelled: MCP session ended","terminal_reason":"cancelled"})");
    s.server.run_registry->end_session(); // nothing left to end
    EXPECT_EQ(s.row_text(run_id, "stats"), R"({"failure_reason":"cancelled: MCP session ended","terminal_reason":"cancelled"})");
}

// The thread that asks for the run ends at once. Had the child been forked on it, the parent-death
// signal would kill the child then, so surviving shows that the fork happened on a longer-lived
// thread.
TEST(AnalyzeRunRegistry, ChildrenAreForkedOnTheRegistrysOwnThread) {
    quillmark::testing::TempDir dir;
    AnalyzeRunRegistry registry(dir.path());
    pid_t pid = 0;
    // A child started for a thread that then ends lives on: only the registry's end stops it.
    std::thread([&] {
        const auto program = dir / "sleeper.sh";
        quillmark::testing::write_file(program, "#!/bin/sh\nexec sleep 30\n");
        ::chmod(program.c_str(), 0755);
        auto handle = registry.spawn({program, dir.path(), "r", dir / "r.progress.json", std::nullopt}, "unix:1");
        ASSERT_TRUE(handle.ok()) << handle.error().joined();
        // Read before the handle moves into the map.
        pid = static_cast<pid_t>(handle->pid);
        registry.with_runs([&](RunMap& runs) { runs.emplace("r", std::move(handle).value()); });
    }).join();
    // Leaves time for a wrongly delivered death signal to take effect before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Signal 0 only tests that the process exists, which is also true of a zombie; the next check
    // covers that.
    EXPECT_EQ(::kill(pid, 0), 0);
    EXPECT_TRUE(registry.with_runs([](RunMap& runs) { return run_is_alive(runs.at("r")); }));
    registry.end_session();
    EXPECT_TRUE(gone_or_zombie(pid));
}

} // namespace
} // namespace quillmark::mcp::tools::analyze
