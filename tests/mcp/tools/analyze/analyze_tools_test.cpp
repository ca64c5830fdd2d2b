// analyze_start, analyze_status_get and analyze_cancel over a session whose analyze executable
// is a stand-in script: the child's command line and streams, the single-run rule, the live
// status from the progress file, the kill and its terminal write, and runs only the index knows.
#include "mcp/tools/analyze/analyze_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include "mcp/tools/analyze/analyze_fixture.h"
#include "mcp/tools/analyze/analyze_runs.h"
#include "mcp/tools/shared/stored_time.h"

namespace quillmark::mcp::tools::analyze {
namespace {

using base::Json;
using mcp::testing::AnalyzeSession;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Put into the session's clock just before a cancel, so that the completed_at which the cancel
// writes can be compared with an exact text. The text is handed back as given, in whatever stored
// form the test chose.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::string now) : m_now(std::move(now)) {}
    std::string now_text() const override { return m_now; }

private:
    std::string m_now;
};

// Signal 0 delivers nothing and only checks that the pid could be signalled. A child that has
// exited but has not been waited for still counts as existing, so for these children a false
// answer means reaped as well as killed.
bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST(AnalyzeStart, StartsTheProgramWithTheRunsArgumentsAndNullStreams) {
    AnalyzeSession s;
    const Json started = s.envelope("analyze_start");
    ASSERT_EQ(started["ok"], true) << started;
    const Json& result = started["result"];
    EXPECT_EQ(result["status"], "started");
    const std::string run_id = result["run_id"];
    // The id has the shape of a version 4 UUID: 32 hex digits and 4 hyphens make 36 characters,
    // and the version digit stands at index 14, after 8 + 1 + 4 + 1 characters.
    EXPECT_EQ(run_id.size(), 36u);
    EXPECT_EQ(run_id[14], '4');
    const std::string progress = (s.store / "runs" / (run_id + ".progress.json")).string();
    EXPECT_EQ(result["progress_file"], progress);
    EXPECT_GT(result["pid"].get<std::int64_t>(), 0);
    // The record is compared whole, so the order of the arguments counts, and so does the absence
    // of a --config pair when no explicit path is set.
    EXPECT_EQ(s.started_record(),
              "analyze\n" + s.root.string() + "\n--run-id\n" + run_id + "\n--progress-file\n" + progress + "\n/dev/null\n");
    // Ends the child this test started. It also shows that a run can be cancelled though the test
    // put no row for it into the index.
    EXPECT_EQ(s.envelope("analyze_cancel", {{"run_id", run_id}})["result"]["status"], "cancelled");
}

TEST(AnalyzeStart, PassesAnExplicitConfigurationPath) {
    AnalyzeSession s;
    // Set after the session is built and before the start, which has to pick it up from the server
    // when it puts the command line together.
    s.server.explicit_config_path = s.dir / "custom.yaml";
    const Json started = s.envelope("analyze_start");
    ASSERT_EQ(started["ok"], true) << started;
    // The match begins at the end of the progress path, so it needs no run id, yet it still pins
    // --config and its value as the last two arguments.
    EXPECT_THAT(s.started_record(), HasSubstr(".progress.json\n--config\n" + (s.dir / "custom.yaml").string() + "\n/dev/null\n"));
}

// The script ends in exec, so the sleep takes over the shell's pid and the run stays active for up
// to 30 seconds, long enough for the second start to meet it.
TEST(AnalyzeStart, ASecondStartWhileOneRunsIsRefusedAndRetryable) {
    // Each start of the stand-in adds a line to the counter beside it.
    AnalyzeSession s("echo start >> \"$(dirname \"$0\")/starts.txt\"\nexec sleep 30");
    const auto starts = s.dir / "starts.txt";
    const Json first = s.envelope("analyze_start");
    ASSERT_EQ(first["ok"], true) << first;
    // The start can answer before the script has reached its echo. Waiting up to 1000 x 10 ms for
    // the first line keeps the final count honest: read too early, the file could be empty
    // although one child is running.
    for (int i = 0; i < 1000 && quillmark::testing::read_file(starts).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Json second = s.envelope("analyze_start");
    EXPECT_EQ(second["ok"], false);
    // The refusal is retryable because it passes once the active run ends, unlike the spawn and
    // directory failures further down, which are not.
    EXPECT_EQ(second["error"], (Json{{"code", "analyze-already-running"},
                                     {"message", "an analyze run is already active for this project; cancel it or wait "
                                                 "for it to finish"},
                                     {"retryable", true}}));
    EXPECT_TRUE(std::filesystem::is_directory(s.store / "runs"));
    EXPECT_EQ(quillmark::testing::read_file(starts), "start\n"); // no second child was started
}

// Follows one id through three states: remembered by the registry after its process ended, unknown
// once the next start has dropped it, and known again through a row inserted by hand.
TEST(AnalyzeStart, AFinishedRunIsForgottenAndItsProgressFileDeletedByTheNextStart) {
    AnalyzeSession s("exit 0");
    const Json first = s.envelope("analyze_start");
    ASSERT_EQ(first["ok"], true) << first;
    const std::string old_id = first["result"]["run_id"];
    const std::filesystem::path old_progress = first["result"]["progress_file"].get<std::string>();
    // Written by the test, so that the later check that the file is gone cannot pass merely
    // because no progress file was ever made.
    quillmark::testing::write_file(old_progress, R"({"phase":"done"})");
    s.started_record();
    // Until it is reaped, the ended run is answered from the registry: no row is "failed".
    Json ended;
    // Polls for up to 500 x 10 ms until the exit has been noticed. The stats member is the sign to
    // wait for: the answer for a live run does not carry it, the answer for an ended one does.
    for (int i = 0; i < 500; ++i) {
        ended = s.envelope("analyze_status_get", {{"run_id", old_id}});
        if (ended["result"].contains("stats")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The script exits with 0, and still the run is not reported as completed: success has to be
    // recorded in a row, and this run left none.
    EXPECT_EQ(ended["result"]["status"], "failed");
    EXPECT_EQ(ended["result"]["stats"], Json::object());
    EXPECT_TRUE(ended["result"]["elapsed_seconds"].is_number_integer());

    const Json second = s.envelope("analyze_start");
    ASSERT_EQ(second["ok"], true) << second;
    EXPECT_FALSE(std::filesystem::exists(old_progress));
    // The registry has dropped the id and the index holds no row for it, so nothing is left to
    // answer from. The insert below gives the same id a row, and the lookup then succeeds.
    EXPECT_EQ(s.envelope("analyze_status_get", {{"run_id", old_id}})["error"]["code"], "run-not-found");
    s.sql("INSERT INTO runs (id, started_at, config, stats, status) VALUES ('" + old_id +
          "', 'x', '{}', '{\"files\":2}', 'completed')");
    const Json from_row = s.envelope("analyze_status_get", {{"run_id", old_id}});
    // The answer now comes from the row alone: the stats are parsed from its text, and
    // elapsed_seconds is null where the registry gave an integer for the same run.
    EXPECT_EQ(from_row["result"], (Json{{"elapsed_seconds", nullptr},
                                        {"run_id", old_id},
                                        {"stats", {{"files", 2}}},
                                        {"status", "completed"}}));
}

TEST(AnalyzeStatus, ALiveRunIsQueuedUntilItsProgressFileReadsThenRunning) {
    AnalyzeSession s;
    const Json started = s.envelope("analyze_start");
    ASSERT_EQ(started["ok"], true) << started;
    const std::string run_id = started["result"]["run_id"];
    // Asked before anything is written to the progress file, which is what makes the run queued
    // and not running, although its process has already been started.
    const Json queued = s.envelope("analyze_status_get", {{"run_id", run_id}});
    EXPECT_EQ(queued["result"]["status"], "queued");
    EXPECT_EQ(queued["result"]["progress_observed"], false);
    // Before the first progress the members are expected as null, so a caller sees the same shape
    // in both states.
    for (const char* name : {"heartbeat_at", "phase", "current_plugin", "processed_files", "total_files", "current_file"})
        EXPECT_EQ(queued["result"][name], nullptr) << name;
    EXPECT_GE(queued["result"]["elapsed_seconds"].get<std::int64_t>(), 0);

    // Taken immediately before the write, so that the heartbeat is well inside the 30 seconds for
    // which it counts when the status is read.
    const std::string now = utc_now_text();
    // The test plays the part of the child here. The member names in the file are the ones the
    // answer uses, so total_files 3 comes back as total_files 3.
    quillmark::testing::write_file(started["result"]["progress_file"].get<std::string>(),
                                   Json{{"phase", "analyzing"},
                                        {"current_plugin", "fixture"},
                                        {"processed_files", 1},
                                        {"total_files", 3},
                                        {"current_file", "a.fx"},
                                        {"heartbeat_at", now}}
                                       .dump());
    const Json running = s.envelope("analyze_status_get", {{"run_id", run_id}});
    EXPECT_EQ(running["result"]["status"], "running");
    EXPECT_EQ(running["result"]["phase"], "analyzing");
    EXPECT_EQ(running["result"]["total_files"], 3);
    EXPECT_EQ(running["result"]["heartbeat_at"], now);
    EXPECT_EQ(running["result"]["progress_observed"], true);
    // Ends the child, which would otherwise still be running when the test is over.
    s.envelope("analyze_cancel", {{"run_id", run_id}});
}

TEST(LiveRunEnvelope, TheHeartbeatCountsForThirtySecondsAndOnlyAsAString) {
    // All ages are measured from unix:1000. 970 is 30 seconds old and still counts, 969 is 31 and
    // does not; 00:16:30 is 990 seconds, so 10 seconds old. 1001 lies one second ahead and is not
    // accepted as a sign of life either.
    const struct {
        const char* name;
        // Without a value the run is queued. Any value at all makes it running, even an array that
        // has none of the expected members.
        std::optional<Json> progress;
        const char* status;
        // The heartbeat as echoed: a string comes back unchanged even when it is stale or cannot
        // be parsed, anything else comes back as null. Whether it counts is told by observed
        // alone.
        Json heartbeat;
        bool observed;
    } cases[] = {
        {"no file", std::nullopt, "queued", nullptr, false},
        {"exactly 30 s", Json{{"heartbeat_at", "unix:970"}}, "running", "unix:970", true},
        {"31 s", Json{{"heartbeat_at", "unix:969"}}, "running", "unix:969", false},
        {"rfc 3339", Json{{"heartbeat_at", "1970-01-01T00:16:30Z"}}, "running", "1970-01-01T00:16:30Z", true},
        {"in the future", Json{{"heartbeat_at", "unix:1001"}}, "running", "unix:1001", false},
        {"a number", Json{{"heartbeat_at", 1000}}, "running", nullptr, false},
        {"unparsable", Json{{"heartbeat_at", "soon"}}, "running", "soon", false},
        {"an array", Json::array({1, 2}), "running", nullptr, false},
    };
    for (const auto& c : cases) {
        // The start is 900 and the present is 1000, so elapsed_seconds is 100 in each row: it
        // comes from these two texts and not from the progress.
        const Json envelope = live_run_envelope("r", "unix:900", "unix:1000", c.progress);
        const Json& result = envelope["result"];
        EXPECT_EQ(result["status"], c.status) << c.name;
        EXPECT_EQ(result["heartbeat_at"], c.heartbeat) << c.name;
        EXPECT_EQ(result["progress_observed"], c.observed) << c.name;
        EXPECT_EQ(result["elapsed_seconds"], 100) << c.name;
        EXPECT_EQ(result["phase"], nullptr) << c.name;
    }
    // An unparsable start gives a null elapsed_seconds and not 0. Progress members are passed on
    // without a type check, as the array in phase and the text in total_files show, while the
    // unknown member "other" is left out.
    const Json members = live_run_envelope("r", "bad", "unix:1000",
                                           Json{{"phase", Json::array()}, {"total_files", "many"}, {"other", 1}})["result"];
    EXPECT_EQ(members, (Json{{"current_file", nullptr},
                             {"current_plugin", nullptr},
                             {"elapsed_seconds", nullptr},
                             {"heartbeat_at", nullptr},
                             {"phase", Json::array()},
                             {"processed_files", nullptr},
                             {"progress_observed", false},
                             {"run_id", "r"},
                             {"status", "running"},
                             {"total_files", "many"}}));
}

TEST(AnalyzeCancel, KillsTheRunRecordsItCancelledAndStaysCancelled) {
    AnalyzeSession s;
    const Json started = s.envelope("analyze_start");
    ASSERT_EQ(started["ok"], true) << started;
    const std::string run_id = started["result"]["run_id"];
    const auto pid = started["result"]["pid"].get<std::uint32_t>();
    s.started_record();
    // Gives the run a row in the index, so that the cancel has something to write its end into.
    s.running_row(run_id);
    // Exchanged only after the start, so the fixed time can reach the row through the cancel
    // alone.
    s.server.clock = std::make_shared<FixedClock>("unix:1800000000");

    const Json cancelled = s.envelope("analyze_cancel", {{"run_id", run_id}});
    EXPECT_EQ(cancelled["result"], (Json{{"run_id", run_id}, {"status", "cancelled"}}));
    // Checked directly after the answer and without polling, so the cancel must have killed and
    // reaped the child before it returned.
    EXPECT_FALSE(process_exists(pid));
    // The row stores "failed" while the tools answer "cancelled". What tells the two apart is the
    // terminal_reason in the stats, so a cancel that left it out would later read as an ordinary
    // failure.
    EXPECT_EQ(s.row_text(run_id, "status"), "failed");
    EXPECT_EQ(s.row_text(run_id, "completed_at"), "unix:1800000000");
    EXPECT_EQ(s.row_text(run_id, "stats"), R"({"failure_reason":"cancelled via MCP analyze_cancel","terminal_reason":"cancelled"})");

    const Json stats{{"failure_reason", "cancelled via MCP analyze_cancel"}, {"terminal_reason", "cancelled"}};
    // The run has ended by now, so the second cancel answers with the full description of an ended
    // run, stats included, and not with the short form of the first.
    const Json again = s.envelope("analyze_cancel", {{"run_id", run_id}});
    EXPECT_EQ(again["result"], (Json{{"elapsed_seconds", nullptr}, {"run_id", run_id}, {"stats", stats}, {"status", "cancelled"}}));
    const Json status = s.envelope("analyze_status_get", {{"run_id", run_id}});
    EXPECT_EQ(status["result"]["status"], "cancelled");
    EXPECT_EQ(status["result"]["stats"], stats);
    // The status still gives an integer here, while the repeated cancel above gave null for the
    // same run.
    EXPECT_TRUE(status["result"]["elapsed_seconds"].is_number_integer());

    // A killed run does not block the next start, and is forgotten by it.
    const Json next = s.envelope("analyze_start");
    EXPECT_EQ(next["ok"], true) << next;
    // The next start has dropped the run from the registry, so "cancelled" must be derived from
    // the stored "failed" and its stats.
    EXPECT_EQ(s.envelope("analyze_cancel", {{"run_id", run_id}})["result"]["status"], "cancelled"); // from the row
    s.envelope("analyze_cancel", {{"run_id", next["result"]["run_id"]}});
}

// The run's own process wrote its end and has not exited yet when the cancel kills it: the cancel
// came too late, and neither its answer nor any later status may contradict the row.
TEST(AnalyzeCancel, ARunThatEndedOnItsOwnWhileTheCancelWasUnderWayKeepsItsEnd) {
    // In each row the answer equals the stored status. The last one matters most: a "failed" whose
    // stats carry no cancelled terminal_reason must stay "failed", even though a cancel did kill
    // the process.
    const struct {
        const char* stored;
        const char* stats;
        const char* answered;
    } cases[] = {
        {"completed", R"({"files":3})", "completed"},
        {"skipped_no_plugins", R"({"files":0})", "skipped_no_plugins"},
        {"failed", R"({"failure_reason":"plugin crashed"})", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // A fresh session for each case, since the run, its row and the registry's memory of it
        // would otherwise carry over into the next one.
        AnalyzeSession s;
        const Json started = s.envelope("analyze_start");
        ASSERT_EQ(started["ok"], true) << started;
        const std::string run_id = started["result"]["run_id"];
        const auto pid = started["result"]["pid"].get<std::uint32_t>();
        s.started_record();
        // Inserted while the child is still alive, which sets up the race: the end is already in
        // the index when the cancel arrives.
        s.sql("INSERT INTO runs (id, started_at, completed_at, config, stats, status) VALUES ('" + run_id +
              "', 'x', 'y', '{}', '" + c.stats + "', '" + c.stored + "')");

        // The same full answer is expected from both cancels below, with the run's own stats and
        // without a trace of the cancel.
        const Json ended{{"elapsed_seconds", nullptr}, {"run_id", run_id}, {"stats", Json::parse(c.stats)},
                         {"status", c.answered}};
        EXPECT_EQ(s.envelope("analyze_cancel", {{"run_id", run_id}})["result"], ended);
        EXPECT_FALSE(process_exists(pid)); // killed all the same
        EXPECT_EQ(s.row_text(run_id, "status"), c.stored);
        EXPECT_EQ(s.row_text(run_id, "stats"), c.stats);
        const Json status = s.envelope("analyze_status_get", {{"run_id", run_id}});
        // The registry saw this process die by a kill, yet the status has to follow the row.
        EXPECT_EQ(status["result"]["status"], c.answered);
        EXPECT_EQ(status["result"]["stats"], Json::parse(c.stats));
        EXPECT_EQ(s.envelope("analyze_cancel", {{"run_id", run_id}})["result"], ended);
        // Nor does the end of the session record it cancelled.
        s.server.run_registry->end_session();
        EXPECT_EQ(s.row_text(run_id, "status"), c.stored);
    }
}

TEST(AnalyzeCancel, AnswersCancelledEvenWhenTheIndexIsGone) {
    AnalyzeSession s;
    const Json started = s.envelope("analyze_start");
    ASSERT_EQ(started["ok"], true) << started;
    s.started_record();
    // Removed after the start, so the run is live but its end cannot be stored. The kill and the
    // answer must not depend on that write.
    std::filesystem::remove(s.db_path);
    const Json cancelled = s.envelope("analyze_cancel", {{"run_id", started["result"]["run_id"]}});
    EXPECT_EQ(cancelled["result"]["status"], "cancelled");
    EXPECT_FALSE(std::filesystem::exists(s.db_path)); // never recreated empty
}

TEST(AnalyzeCancel, ARunOnlyTheIndexKnowsIsNeitherKilledNorWritten) {
    AnalyzeSession s;
    // Only a row is made and no start is called, so the registry of this session has no process
    // for the id.
    s.running_row("other-process");
    const Json answer = s.envelope("analyze_cancel", {{"run_id", "other-process"}});
    // A row that says "running" without a process known here is answered as "failed" with empty
    // stats. That reading exists in the answer only: the row keeps "running", since its process
    // may belong to another session.
    EXPECT_EQ(answer["result"],
              (Json{{"elapsed_seconds", nullptr}, {"run_id", "other-process"}, {"stats", Json::object()}, {"status", "failed"}}));
    EXPECT_EQ(s.row_text("other-process", "status"), "running");
}

TEST(AnalyzeRunTools, UnknownAndInvalidRunIds) {
    AnalyzeSession s;
    for (const char* tool : {"analyze_status_get", "analyze_cancel"}) {
        // An unknown id is a failure of the tool, reported inside the envelope, whereas the
        // malformed arguments below are refused as protocol errors. That is why the one is read
        // through envelope and the other through call.
        EXPECT_EQ(s.envelope(tool, {{"run_id", "nope"}})["error"],
                  (Json{{"code", "run-not-found"}, {"message", "no analyze run with id nope"}, {"retryable", false}}))
            << tool;
        // Empty, of the wrong type and missing: the three share one message and the JSON-RPC code
        // for invalid parameters.
        for (const Json& arguments : {Json{{"run_id", ""}}, Json{{"run_id", 7}}, Json::object()}) {
            const Json answer = s.call(tool, arguments);
            EXPECT_EQ(answer["error"]["code"], -32602) << tool << arguments;
            EXPECT_EQ(answer["error"]["message"], "run_id must be a non-empty string") << tool << arguments;
        }
    }
}

TEST(AnalyzeRunTools, AFailedRowReadIsAStorageError) {
    AnalyzeSession s;
    // Without the table the lookup itself fails, which must not be mistaken for a lookup that
    // finds nothing: the code is storage-error and not run-not-found, and it is retryable.
    s.sql("DROP TABLE runs");
    const Json answer = s.envelope("analyze_status_get", {{"run_id", "r"}});
    EXPECT_EQ(answer["error"]["code"], "storage-error");
    EXPECT_EQ(answer["error"]["retryable"], true);
}

TEST(AnalyzeStart, FailuresBeforeAndAtTheSpawn) {
    {
        AnalyzeSession s;
        // The path names no file, so the system refuses the spawn with error 2, and the start
        // reports that at once instead of returning a run that ends immediately.
        s.server.analyze_executable = s.dir / "missing-program";
        const Json answer = s.envelope("analyze_start");
        EXPECT_EQ(answer["error"]["code"], "spawn-failed");
        EXPECT_EQ(answer["error"]["message"], "failed to spawn `quillmark analyze`: No such file or directory (os error 2)");
        EXPECT_EQ(answer["error"]["retryable"], false);
    }
    {
        AnalyzeSession s;
        // A plain file takes the place of the directory the start has to create, so it fails
        // before any child is spawned.
        quillmark::testing::write_file(s.store / "runs", "not a directory");
        const Json answer = s.envelope("analyze_start");
        EXPECT_EQ(answer["error"]["code"], "io-error");
        // Only the beginning is compared, because the rest is the system's own wording of the
        // error.
        EXPECT_THAT(answer["error"]["message"].get<std::string>(),
                    StartsWith("create runs directory " + (s.store / "runs").string() + ": "));
        EXPECT_EQ(answer["error"]["retryable"], false);
    }
}

TEST(AnalyzeRunTools, WriteToolsOffHideStartAndCancelButNotStatus) {
    AnalyzeSession s;
    s.server.enable_write_tools = false;
    // The JSON-RPC code for an unknown method: a hidden tool answers as if it did not exist. The
    // status call below gets as far as looking up the run.
    EXPECT_EQ(s.call("analyze_start", Json::object())["error"]["code"], -32601);
    EXPECT_EQ(s.call("analyze_cancel", {{"run_id", "r"}})["error"]["code"], -32601);
    EXPECT_EQ(s.envelope("analyze_status_get", {{"run_id", "r"}})["error"]["code"], "run-not-found");
}

} // namespace
} // namespace quillmark::mcp::tools::analyze
