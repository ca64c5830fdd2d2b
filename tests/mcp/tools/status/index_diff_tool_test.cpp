// The index_diff_get handler on a session: its argument, an index that cannot be read, and a
// call stopped before its work began.
#include "mcp/tools/status/index_diff.h"

#include <stop_token>
#include <variant>

#include <gtest/gtest.h>

#include "mcp/session/session_fixture.h"

namespace quillmark::mcp::tools::status {
namespace {

using base::Json;

// Calls the handler directly on a session and checks how its outcomes are told apart. A bad
// argument comes back as ArgumentError, while results and failures of the work come back as a JSON
// envelope whose ok field separates them. Each call takes its token from the stop source, so a
// test can request the stop beforehand.
struct IndexDiffTool : ::testing::Test {
    testing::SessionFixture fx;
    std::stop_source stop;

    ToolOutcome call(const Json& arguments) { return index_diff_get_tool(ToolCall{fx.server, arguments, stop.get_token()}); }
};

TEST_F(IndexDiffTool, ANeverAnalysedIndexAnswersItsDocument) {
    auto outcome = call({{"limit", 5}});
    ASSERT_TRUE(std::holds_alternative<Json>(outcome));
    // Refers into outcome, which therefore has to be a named variable that outlives it.
    const Json& envelope = std::get<Json>(outcome);
    EXPECT_EQ(envelope.at("ok"), true);
    EXPECT_EQ(envelope.at("result").at("overall"), "never_analyzed");
}

TEST_F(IndexDiffTool, ABadLimitIsAnArgumentError) {
    // Refused before any envelope is made, so the variant holds the other type.
    auto outcome = call({{"limit", -3}});
    ASSERT_TRUE(std::holds_alternative<ArgumentError>(outcome));
    EXPECT_EQ(std::get<ArgumentError>(outcome).message, "limit must be a non-negative integer");
}

TEST_F(IndexDiffTool, AnUnreadableIndexIsAStorageError) {
    auto conn = quillmark::testing::open_index(fx.index.index_path());
    // Renaming the table through a second connection makes the handler's own query fail, and
    // SQLite's message has to reach the caller.
    ASSERT_TRUE(conn.execute_batch("ALTER TABLE entities RENAME TO entities_gone").ok());
    const Json envelope = std::get<Json>(call(Json::object()));
    EXPECT_EQ(envelope.at("ok"), false);
    EXPECT_EQ(envelope.at("error").at("code"), "storage-error");
    EXPECT_NE(envelope.at("error").at("message").get<std::string>().find("no such table: entities"), std::string::npos)
        << envelope;
}

TEST_F(IndexDiffTool, AStoppedCallDoesNoWork) {
    // Requested before the call, so the token is already stopped when the handler receives it.
    stop.request_stop();
    const Json envelope = std::get<Json>(call(Json::object()));
    EXPECT_EQ(envelope.at("error").at("code"), "internal");
    // Being stopped says nothing about the request itself, so the caller is told it may try again.
    EXPECT_EQ(envelope.at("error").at("retryable"), true);
    // The check ends at "task " and leaves the rest of the message open.
    EXPECT_NE(envelope.at("error").at("message").get<std::string>().find("git fact-gathering task failed: task "),
              std::string::npos);
}

} // namespace
} // namespace quillmark::mcp::tools::status
