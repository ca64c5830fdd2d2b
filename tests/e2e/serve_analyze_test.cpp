// Background analyze runs as an agent meets them over `quillmark serve`: a run started on a
// project whose plug-in hangs on one file, refused a second start, followed, cancelled with
// every process it started, and ended with the session when standard input closes.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/must.h"
#include "support/proc_state.h"
#include "support/serve_session.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;
using base::Json;
using namespace std::chrono_literals;

// The live processes of the analyze child's group, its live children (the plug-in leads a
// group of its own), and those of `also` still alive.
std::vector<pid_t> run_processes(pid_t child, const std::vector<pid_t>& also = {}) {
    // Finds processes through the child, which works for the plug-in only while the child is its
    // parent. Once the child dies the plug-in gets another parent, so callers pass its pid in
    // `also` to keep it in view.
    std::vector<pid_t> out = live_in_group_or_children(child);
    // A pid already found is not added twice, so the size printed by a failing test is a true
    // count of processes.
    for (pid_t pid : also)
        if (!gone_or_zombie(pid) && std::find(out.begin(), out.end(), pid) == out.end()) out.push_back(pid);
    return out;
}

// Waits until `done` holds, for at most 20 s.
template <class F>
bool eventually(F done) {
    // 400 sleeps of 50 ms make the 20 s; time spent inside `done`, such as a call to serve, comes
    // on top.
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One more check, for a condition that came true during the last sleep.
    return done();
}

// Uses id 0, which leaves the ids from 1 upwards to `call`.
constexpr const char* kAnalyzeInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"e2e","version":"0"}}})";

class ServeAnalyze : public ::testing::Test {
protected:
    AnalyzeProject project;

    // The order matters: the first analyze has to finish before the hanging file is written, or it
    // would meet that file itself. A fatal failure here keeps the test body from running.
    void SetUp() override {
        project.install_plugin("fixture");
        project.put("src/a.fx", "def f\n");
        project.put("quillmark.yaml", "serve:\n  mcp:\n    enable_write_tools: true\n");
        const auto first = project.analyze({});
        ASSERT_EQ(first.status, 0) << first.err;
        // The next run meets a file on which the plug-in never answers.
        project.put("src/b.fx", "@hang\n");
    }

    ProgramOptions options() const {
        ProgramOptions o;
        // The project's own bin directory comes first in PATH, so the plug-in installed there is
        // found before one of the same name elsewhere. HOME is a directory beside the project,
        // which keeps the real user's home out of the test.
        o.cwd = project.root();
        o.env = {{"PATH", project.bin().string() + ":/usr/bin:/bin"},
                 {"HOME", (project.root().parent_path() / "home").string()},
                 {"QUILLMARK_LOG", "off"}};
        return o;
    }

    // One tools/call, answered before the next is sent; the envelope, or the JSON-RPC error.
    Json call(ServeSession& session, const std::string& tool, const Json& arguments) {
        // The id is raised before it is sent, so the first call carries 1. Writing one line and
        // reading one line keeps requests and answers in step, which the id check below confirms.
        EXPECT_TRUE(session.write(tool_call_line(static_cast<std::size_t>(++m_id), tool, arguments)));
        auto line = session.read_line();
        if (!line) {
            ADD_FAILURE() << "no answer to " << tool << ": " << session.err();
            return nullptr;
        }
        Json answer = must(base::parse_json(*line), "answer");
        EXPECT_EQ(answer["id"], m_id);
        // Errors come in two shapes. An empty run_id is rejected by the protocol layer, and the
        // whole answer with its numeric code -32602 is returned here. An unknown run_id such as
        // "nope" arrives as an envelope whose error has a text code, "run-not-found".
        if (answer.contains("error")) return answer;
        // The envelope travels as a string inside the answer, so it needs a second parse.
        return must(base::parse_json(answer["result"]["content"][0]["text"].get<std::string>()), "envelope");
    }

    void open(ServeSession& session) {
        // Both messages go out in one write, but the notification has no id and gets no answer, so
        // one line is read. A failed assertion here leaves this method, not the test that called
        // it.
        ASSERT_TRUE(session.write(std::string(kAnalyzeInitialize) + "\n" + R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n"));
        ASSERT_TRUE(session.read_line()) << session.err();
    }

    // Starts a run and waits until its plug-in works on the hanging file; the run's id, the
    // child's pid and the plug-in's pid.
    std::tuple<std::string, pid_t, pid_t> start_hanging_run(ServeSession& session) {
        // The method returns a value, so it can't use the ASSERT macros. On failure it hands back
        // a plugin pid of 0, which each caller must check before going on.
        const Json started = call(session, "analyze_start", Json::object());
        EXPECT_EQ(started["ok"], true) << started;
        const std::string run_id = started["result"]["run_id"];
        EXPECT_EQ(started["result"]["status"], "started");
        const auto child = started["result"]["pid"].get<pid_t>();
        pid_t plugin = 0;
        EXPECT_TRUE(eventually([&] {
            const Json status = call(session, "analyze_status_get", {{"run_id", run_id}});
            // Early polls may find a run that has not yet reached a file, or is on another one;
            // both mean ask again.
            if (status["result"]["status"] != "running" || status["result"]["current_file"].is_null()) return false;
            if (status["result"]["current_file"].get<std::string>().find("b.fx") == std::string::npos) return false;
            // The plug-in is known by its parent and the start of its name. Linux keeps at most 15
            // characters of a process name, so a 14-character prefix is compared, not the full
            // name.
            for (const auto& p : all_processes())
                if (p.ppid == child && is_live(p) && p.comm.starts_with("quillmark-plug")) plugin = p.pid;
            return plugin != 0;
        })) << "the run never reached the hanging file";
        return {run_id, child, plugin};
    }

private:
    int m_id = 0;
};

TEST_F(ServeAnalyze, ARunIsStartedRefusedTwiceCancelledWithItsPluginAndStaysCancelled) {
    ServeSession session({"--path", project.root().string()}, options());
    open(session);
    auto [run_id, child, plugin] = start_hanging_run(session);
    ASSERT_NE(plugin, 0);
    // Read straight from the project's database, so the row is checked apart from what serve
    // reports.
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = '" + run_id + "'"), "running");

    // The first run still hangs, so this start must be refused; it is marked retryable because a
    // later one can succeed.
    const Json again = call(session, "analyze_start", Json::object());
    EXPECT_EQ(again["error"]["code"], "analyze-already-running");
    EXPECT_EQ(again["error"]["retryable"], true);

    const Json cancelled = call(session, "analyze_cancel", {{"run_id", run_id}});
    EXPECT_EQ(cancelled["result"], (Json{{"run_id", run_id}, {"status", "cancelled"}}));
    // The processes may take a moment to go after the answer, hence the polling.
    EXPECT_TRUE(eventually([&] { return run_processes(child, {plugin}).empty(); }))
        << "left running: " << run_processes(child, {plugin}).size();
    // The row and the tools use different words: the row's status is "failed", with "cancelled" as
    // terminal_reason in its stats, while the tools below report "cancelled".
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = '" + run_id + "'"), "failed");
    EXPECT_EQ(project.query("SELECT stats FROM runs WHERE id = '" + run_id + "'"),
              R"({"failure_reason":"cancelled via MCP analyze_cancel","terminal_reason":"cancelled"})");

    // Cancelling a run that has already ended is not an error and gives the same status again.
    EXPECT_EQ(call(session, "analyze_cancel", {{"run_id", run_id}})["result"]["status"], "cancelled");
    EXPECT_EQ(call(session, "analyze_status_get", {{"run_id", run_id}})["result"]["status"], "cancelled");
    EXPECT_EQ(call(session, "analyze_status_get", {{"run_id", "nope"}})["error"],
              (Json{{"code", "run-not-found"}, {"message", "no analyze run with id nope"}, {"retryable", false}}));
    const Json empty = call(session, "analyze_status_get", {{"run_id", ""}});
    EXPECT_EQ(empty["error"]["code"], -32602);
    EXPECT_EQ(empty["error"]["message"], "run_id must be a non-empty string");

    session.close_stdin();
    EXPECT_EQ(session.wait(), 0) << session.err();
}

TEST_F(ServeAnalyze, ClosingInputMidRunEndsServeAndTheRun) {
    ServeSession session({"--path", project.root().string()}, options());
    open(session);
    auto [run_id, child, plugin] = start_hanging_run(session);
    ASSERT_NE(plugin, 0);
    session.close_stdin();
    EXPECT_EQ(session.wait(), 0) << session.err();
    // Serve has already exited here, so this looks for processes it left behind.
    EXPECT_TRUE(eventually([&] { return run_processes(child, {plugin}).empty(); }))
        << "left running: " << run_processes(child, {plugin}).size();
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = '" + run_id + "'"), "failed");
    // The failure_reason tells this ending from a cancel through the tool; the terminal_reason is
    // the same for both.
    EXPECT_EQ(project.query("SELECT stats FROM runs WHERE id = '" + run_id + "'"),
              R"({"failure_reason":"cancelled: MCP session ended","terminal_reason":"cancelled"})");
}

TEST_F(ServeAnalyze, AFinishedRunIsReportedFromItsRowAndReapedByTheNextStart) {
    // Replaces the hanging file from SetUp, so this run can finish.
    project.put("src/b.fx", "def g\n");
    ServeSession session({"--path", project.root().string()}, options());
    open(session);
    const Json started = call(session, "analyze_start", Json::object());
    ASSERT_EQ(started["ok"], true) << started;
    const std::string run_id = started["result"]["run_id"];
    Json status;
    // Waits for stats to appear, not for "completed", so the status check below is a real test.
    // `status` lives outside the lambda to keep the last answer for the checks and the failure
    // message.
    EXPECT_TRUE(eventually([&] {
        status = call(session, "analyze_status_get", {{"run_id", run_id}});
        return status["result"].contains("stats");
    })) << status;
    EXPECT_EQ(status["result"]["status"], "completed") << status;
    EXPECT_TRUE(status["result"]["stats"].is_object()) << status;
    EXPECT_TRUE(status["result"]["elapsed_seconds"].is_number_integer()) << status;
    EXPECT_EQ(project.query("SELECT status FROM runs WHERE id = '" + run_id + "'"), "completed");

    const std::filesystem::path progress = started["result"]["progress_file"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(progress));
    const Json next = call(session, "analyze_start", Json::object());
    ASSERT_EQ(next["ok"], true) << next;
    // The progress file outlives its run and is removed by the next start, so it must be checked
    // for existence before that call.
    EXPECT_FALSE(std::filesystem::exists(progress));
    // The earlier run is now known from its row alone: the status is still there, but
    // elapsed_seconds, a whole number before, is null.
    const Json forgotten = call(session, "analyze_status_get", {{"run_id", run_id}});
    EXPECT_EQ(forgotten["result"]["status"], "completed");
    EXPECT_EQ(forgotten["result"]["elapsed_seconds"], nullptr);
    // The second run may still be working at this point; serve has to exit with 0 either way.
    session.close_stdin();
    EXPECT_EQ(session.wait(), 0) << session.err();
}

// A serve killed outright takes its run along: the child's parent-death signal ends it, and
// the plug-in's ends the plug-in.
TEST_F(ServeAnalyze, AKilledServeLeavesNoRunBehind) {
    ServeSession session({"--path", project.root().string()}, options());
    open(session);
    auto [run_id, child, plugin] = start_hanging_run(session);
    ASSERT_NE(plugin, 0);
    // Serve's pid is taken as the parent of the analyze child, so it must be read while both are
    // alive.
    const auto state = proc_state(child);
    ASSERT_TRUE(state);
    const pid_t serve = state->ppid;
    // SIGKILL cannot be caught, so serve gets no chance to cancel the run itself, unlike when its
    // input closes.
    ASSERT_EQ(::kill(serve, SIGKILL), 0);
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(session.wait(), 128 + SIGKILL);
    EXPECT_TRUE(eventually([&] { return run_processes(child, {plugin}).empty(); }))
        << "left running: " << run_processes(child, {plugin}).size();
}

} // namespace
} // namespace quillmark::testing
