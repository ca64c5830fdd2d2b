/*
 * Sends tools/call requests through dispatch_tool_call and compares whole responses as text, so
 * codes, messages and envelopes are pinned together. The first test walks a request through
 * admission: params, name, write policy, arguments, then the handler. The next ties the handler
 * rows to the catalogue. The ToolPatterns tests skip dispatch and run the helpers handlers are
 * built from, a pooled read and a blocking task, to show how values, errors, exceptions and
 * cancellation become envelopes. They share a fixture with one server, one arguments object and
 * one stop source.
 */
#include "mcp/pipeline/dispatch_tool_call.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/tools/tool_entries.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/session_fixture.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// A null params stands for a request without that member, which differs from one holding an empty
// object. The request id is 1 throughout, matching the error() helper below.
std::string call(const McpServer& server, const char* params) {
    // Holds the parsed value for the whole call, because dispatch gets only a pointer to it.
    std::optional<Json> parsed;
    if (params != nullptr) parsed = base::parse_json(params).value();
    return response_to_json(dispatch_tool_call(server, 1, parsed ? &*parsed : nullptr, {}));
}

std::string error(int code, const std::string& message) {
    return response_to_json(jsonrpc_error(1, code, message));
}

// Rows with two faults show which check comes first. analyze_start with arguments 7 is refused by
// the tool policy, before the arguments are looked at. "all" together with "zzz" reports the
// unknown name, before the confidence policy. With write tools on, "all" gets past that policy and
// is refused as no valid tier.
TEST(DispatchToolCall, AdmissionStepsInOrder) {
    testing::SessionFixture fx;
    // The answer to an explicit empty object is kept as the expected text of the last two rows.
    // The check on isError makes sure they are not merely matching a shared failure.
    const std::string status_answer = call(fx.server, R"({"name":"project_status_get","arguments":{}})");
    ASSERT_NE(status_answer.find(R"("isError":false)"), std::string::npos) << status_answer;
    const std::string inferred =
        "confidence=inferred/all is disabled by MCP tool policy because it may call an LLM and write inferred-edge cache rows";
    struct Case {
        bool write_tools;
        const char* params;
        std::string expected;
    } cases[] = {
        {false, nullptr, error(-32602, "invalid tools/call params")},
        {false, "[]", error(-32602, "invalid tools/call params")},
        {false, R"({"name":7})", error(-32602, "invalid tools/call params: missing name")},
        {false, R"({"arguments":{}})", error(-32602, "invalid tools/call params: missing name")},
        {false, R"({"name":""})", error(-32601, "unknown tool: ")},
        {false, R"({"name":"find_everything"})", error(-32601, "unknown tool: find_everything")},
        {false, R"({"name":"Entity_Find","arguments":{}})", error(-32601, "unknown tool: Entity_Find")},
        {false, R"({"name":"summary","arguments":{}})", error(-32601, "tool disabled by MCP tool policy: entity_summary_get")},
        {false, R"({"name":"analyze_start","arguments":7})", error(-32601, "tool disabled by MCP tool policy: analyze_start")},
        {false, R"({"name":"project_status_get","arguments":[]})", error(-32602, "invalid tools/call params: arguments must be object")},
        {false, R"({"name":"project_status_get","arguments":"x"})", error(-32602, "invalid tools/call params: arguments must be object")},
        {false, R"({"name":"find_entity","arguments":{"pattern":"x","line":1,"id":"y"}})",
         error(-32602, "unknown argument for entity_find: id")},
        {false, R"({"name":"entity_callers_list","arguments":{"id":"a","confidence":"inferred"}})", error(-32602, inferred)},
        {false, R"({"name":"entity_callers_list","arguments":{"id":"a","confidence":"all","zzz":1}})",
         error(-32602, "unknown argument for entity_callers_list: zzz")},
        {true, R"({"name":"entity_execution_path_list","arguments":{"id":"a","confidence":"all"}})",
         error(-32602, "confidence must be one of resolved, ambiguous, inferred")},
        {true, R"({"name":"entity_callers_list","arguments":{"id":"a","confidence":"all"}})",
         error(-32602, "confidence must be one of resolved, ambiguous, inferred")},
        {false, R"({"name":"llm_config_set","arguments":{}})", error(-32602, "no LLM config changes requested")},
        {false, R"({"name":"find_entity","arguments":{"pattern":"x"}})",
         response_to_json(tool_call_result(1, ok_envelope_plain({{"entities", Json::array()}, {"next_cursor", nullptr}})))},
        // The legacy names reach their handlers: read-only preview always, the summary with write tools.
        {false, R"({"name":"summary_preview_cost","arguments":{"id":"x"}})",
         response_to_json(tool_call_result(1, entity_not_found_envelope("x")))},
        {true, R"({"name":"summary","arguments":{"id":"a"}})", response_to_json(tool_call_result(1, entity_not_found_envelope("a")))},
        // MCP makes `arguments` optional: absent and null read as the empty object.
        {false, R"({"name":"project_status_get"})", status_answer},
        {false, R"({"name":"project_status_get","arguments":null})", status_answer},
    };
    for (const auto& c : cases) {
        // Set anew for each row on the one shared server, so the policy has to be read at each
        // call and not once at the start.
        fx.server.enable_write_tools = c.write_tools;
        EXPECT_EQ(call(fx.server, c.params), c.expected) << (c.params ? c.params : "(no params)");
    }
}

// The handler rows and the tool list must hold the same names in the same order, so a new tool
// goes into both at the same place.
TEST(DispatchToolCall, FindsEachToolByItsCanonicalNameInItsRow) {
    std::vector<std::string> found;
    for (const ToolEntry& entry : tool_entries()) {
        const CatalogueTool* tool = find_catalogue_tool(entry.name);
        ASSERT_NE(tool, nullptr) << entry.name;
        // Compares addresses: the lookup has to refer to the row itself, not to a copy of it.
        EXPECT_EQ(&tool->entry, &entry);
        found.push_back(tool->descriptor.name);
    }
    std::vector<std::string> catalogue;
    for (const auto& tool : build_tool_list()) catalogue.push_back(tool.name);
    EXPECT_EQ(found, catalogue);
    EXPECT_EQ(find_catalogue_tool("find_entity"), nullptr); // legacy names never reach the rows
    // Names are matched whole, so a trailing space is enough to miss.
    EXPECT_EQ(find_catalogue_tool("entity_at "), nullptr);
}

class ToolPatterns : public ::testing::Test {
protected:
    testing::SessionFixture fx;
    Json arguments = Json::object();
    std::stop_source stop;
    // Each call takes its token from the one stop source. After request_stop, later calls in the
    // same test are cancelled too; the next test starts with a new fixture.
    ToolCall call() { return ToolCall{fx.server, arguments, stop.get_token()}; }
};

// The plain form wraps the returned value as the result of an ok envelope; the envelope form
// passes on what the function built, even an error.
TEST_F(ToolPatterns, PooledReadOutcomes) {
    auto count = pooled_read_plain(call(), [](storage::Connection& conn) -> base::Result<Json> {
        return Json(QM_TRY(conn.query_int64("PRAGMA foreign_keys")));
    });
    EXPECT_EQ(count["ok"], true);
    EXPECT_EQ(count["result"], 1); // every checkout turns foreign keys on

    auto finished = pooled_read_envelope(call(), [](storage::Connection&) -> base::Result<Json> {
        return tool_error_envelope(ToolErrorKind::NotFound, "no entity with id x", false);
    });
    EXPECT_EQ(finished["error"]["message"], "no entity with id x");

    // An exception inside the read does not escape. It becomes a retryable storage error, and its
    // own text "x" does not appear in the message.
    auto thrown = pooled_read_plain(call(), [](storage::Connection&) -> base::Result<Json> { throw std::runtime_error("x"); });
    EXPECT_EQ(thrown["error"].dump(), R"({"code":"storage-error","message":"pool interact error: Panic","retryable":true})");

    // 19 is SQLite's constraint code and 787 its extended foreign-key form (19 + 3 * 256). The
    // same statement would break the same rule again, so it is not marked retryable.
    auto foreign_key = pooled_read_plain(call(), [](storage::Connection&) -> base::Result<Json> {
        return storage::sqlite_error(19, 787, "FOREIGN KEY constraint failed");
    });
    EXPECT_EQ(foreign_key["error"]["retryable"], false);
}

// The index file is removed before this test's first read, so no connection can be had. Only the
// start of the message is compared, which tells this failure from the "pool interact error" above.
TEST_F(ToolPatterns, APoolWithoutConnectionsGivesTheConnectionPoolError) {
    std::filesystem::remove(fx.index.index_path());
    auto answer = pooled_read_plain(call(), [](storage::Connection&) -> base::Result<Json> { return Json(1); });
    EXPECT_EQ(answer["error"]["code"], "storage-error");
    EXPECT_TRUE(answer["error"]["message"].get<std::string>().starts_with("connection-pool error: "));
    EXPECT_EQ(answer["error"]["retryable"], true);
}

// The task numbers follow the calls in this test: the successful one is 1, the throwing one 2, the
// cancelled one 3. Another call placed above them would shift the expected texts. Unlike a pooled
// read, a blocking task does put the exception's text in its message.
TEST_F(ToolPatterns, BlockingTaskFailuresNameTheTask) {
    auto ok = blocking_task(call(), "read LLM config", [] { return ok_envelope_plain(1); });
    EXPECT_EQ(ok["ok"], true);
    auto thrown = blocking_task(call(), "read LLM config", []() -> Json { throw std::runtime_error("boom"); });
    EXPECT_EQ(thrown["error"].dump(),
              R"({"code":"internal","message":"read LLM config task failed: task 2 panicked with message boom","retryable":true})");
    // The stop comes before the task is handed over, so its body must not run at all, though it
    // still uses up a number.
    stop.request_stop();
    bool ran = false;
    auto cancelled = blocking_task(call(), "git fact-gathering", [&] {
        ran = true;
        return ok_envelope_plain(1);
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(cancelled["error"]["message"], "git fact-gathering task failed: task 3 was cancelled");
}

TEST_F(ToolPatterns, ToolStepErrorsBecomeTheirEnvelopes) {
    EXPECT_EQ(tool_step_envelope(Json{{"a", 1}}).dump(), ok_envelope_plain(Json{{"a", 1}}).dump());
    // The error is made with true as its last argument, yet the envelope says it is not retryable.
    // This kind also adds a count of 1 to stats_delta.
    auto ceiling = tool_step_envelope(ToolError::make(ToolErrorKind::TokenCeilingExceeded, "LLM session token ceiling has been reached", true));
    EXPECT_EQ(ceiling["error"]["retryable"], false);
    EXPECT_EQ(ceiling["stats_delta"].dump(), R"({"token_ceiling_exceeded_total":1})");
}

// The message goes out unchanged, whether empty or holding quotes, and a string id comes back as a
// string. Comparing Json values rather than text leaves the order of keys out of it.
TEST(DispatchToolCall, InvalidParamsErrorCarriesTheMessageAsSent) {
    for (const std::string message : {"limit must be a non-negative integer", "", "direction must be \"in\", \"out\", or \"both\""}) {
        EXPECT_EQ(invalid_params_error("req-7", message),
                  (base::Json{{"error", {{"code", -32602}, {"message", message}}}, {"id", "req-7"}, {"jsonrpc", "2.0"}}));
    }
}

} // namespace
} // namespace quillmark::mcp
