// The answer for a run that no longer runs in the session: the status chosen from the kill
// flag, the row and its stats, the stats as JSON and the time since launch.
#include "mcp/tools/analyze/analyze_status.h"

#include <gtest/gtest.h>

#include "storage/sqlite/errors.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using tools::analyze::analyze_status_envelope;
using tools::analyze::RunRow;
using tools::analyze::RunRowOutcome;

// The kill flag decides first, then a terminal_reason of cancelled in the stats, then the row's
// status. Only completed and skipped_no_plugins pass through as they are; any other status, or no
// row at all, reads as failed. A row still marked running counts as failed because this answer is
// for a run that is no longer running.
TEST(AnalyzeStatusEnvelope, ChoosesTheStatusFromTheFlagTheStatsAndTheRow) {
    const struct {
        const char* name;
        bool killed;
        std::optional<RunRow> row;
        const char* status;
    } cases[] = {
        {"killed beats completed", true, RunRow{"completed", "{}"}, "cancelled"},
        {"cancel stats beat failed", false, RunRow{"failed", R"({"terminal_reason":"cancelled"})"}, "cancelled"},
        {"cancel stats beat completed", false, RunRow{"completed", R"({"terminal_reason":"cancelled"})"}, "cancelled"},
        {"completed", false, RunRow{"completed", "{}"}, "completed"},
        {"skipped", false, RunRow{"skipped_no_plugins", "{}"}, "skipped_no_plugins"},
        {"failed", false, RunRow{"failed", "{}"}, "failed"},
        {"stale running", false, RunRow{"running", "{}"}, "failed"},
        {"unknown status", false, RunRow{"queued", "{}"}, "failed"},
        {"no row", false, std::nullopt, "failed"},
        {"no row, killed", true, std::nullopt, "cancelled"},
    };
    for (const auto& c : cases) {
        // The call itself succeeds whatever became of the run, so ok stays true even for failed
        // and cancelled ones.
        Json envelope = analyze_status_envelope("r1", c.killed, std::nullopt, "unix:10", RunRowOutcome(c.row));
        EXPECT_EQ(envelope["ok"], true) << c.name;
        EXPECT_EQ(envelope["result"]["status"], c.status) << c.name;
        EXPECT_EQ(envelope["result"]["run_id"], "r1") << c.name;
    }
}

TEST(AnalyzeStatusEnvelope, CarriesTheStatsAsJsonAndTheElapsedTime) {
    // Launched at 100 and asked at 160, which gives 60 elapsed seconds.
    Json envelope = analyze_status_envelope("r1", false, std::string("unix:100"), "unix:160",
                                            RunRowOutcome(std::optional<RunRow>(RunRow{"completed", R"({"files":3})"})));
    // Compares the whole envelope, so an extra or missing key fails too.
    EXPECT_EQ(envelope, (Json{{"diagnostics", Json::array()},
                              {"error", nullptr},
                              {"ok", true},
                              {"result", {{"elapsed_seconds", 60}, {"run_id", "r1"}, {"stats", {{"files", 3}}}, {"status", "completed"}}},
                              {"stats_delta", Json::object()},
                              {"truncated", false},
                              {"truncation_reason", nullptr}}));

    // Without a row the stats are an empty object; without a launch time the elapsed seconds are
    // null, not zero.
    Json no_row = analyze_status_envelope("r2", false, std::nullopt, "unix:160", RunRowOutcome(std::optional<RunRow>()));
    EXPECT_EQ(no_row["result"]["stats"], Json::object());
    EXPECT_EQ(no_row["result"]["elapsed_seconds"], nullptr);

    // Neither the launch time nor the stats can be parsed. Each becomes null on its own, and the
    // status still comes from the row. Null stats thus differ from the empty object of a run
    // without a row.
    Json not_json = analyze_status_envelope("r3", false, std::string("bad"), "unix:160",
                                            RunRowOutcome(std::optional<RunRow>(RunRow{"failed", "{oops"})));
    EXPECT_EQ(not_json["result"]["stats"], nullptr);
    EXPECT_EQ(not_json["result"]["elapsed_seconds"], nullptr);
    EXPECT_EQ(not_json["result"]["status"], "failed");
}

TEST(AnalyzeStatusEnvelope, AFailedReadIsTheStorageErrorEnvelope) {
    base::Error failure = storage::storage_error(storage::StorageError::Pool{"no connection"});
    // The kill flag is set, yet the failed read wins: the answer is an error and not a cancelled
    // status.
    Json envelope = analyze_status_envelope("r1", true, std::nullopt, "unix:1", RunRowOutcome(std::move(failure)));
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_EQ(envelope["error"]["code"], "storage-error");
    EXPECT_EQ(envelope["error"]["retryable"], true);
    // The expected text is built from an equal error, as the first one was moved into the call,
    // and so follows any change of wording.
    EXPECT_EQ(envelope["error"]["message"],
              storage::StorageError(storage::StorageError::Pool{"no connection"}).message());
}

} // namespace
} // namespace quillmark::mcp
