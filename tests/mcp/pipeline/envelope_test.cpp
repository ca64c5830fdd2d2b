/*
 * Pins the exact JSON text of a tool result envelope for successes, failures and storage outcomes,
 * then the way such an envelope is wrapped into the answer to a tools/call. The builders are
 * called directly, with no server or session. Most checks compare the whole compact dump, so a
 * renamed key, a dropped null or a different key order fails here. In the last test the envelope
 * passes through catalogue_result_envelope and tool_call_result, where its ok member decides
 * isError.
 */
#include "mcp/pipeline/envelope.h"

#include <gtest/gtest.h>

#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {
namespace {

using base::Json;

std::string text(const Json& envelope) { return base::dump_compact(envelope); }

TEST(ToolEnvelope, OkShapes) {
    EXPECT_EQ(text(ok_envelope_plain(Json{{"a", 1}})),
              R"({"diagnostics":[],"error":null,"ok":true,"result":{"a":1},"stats_delta":{},"truncated":false,"truncation_reason":null})");
    // Handing ok_envelope a reason marks the result truncated, whereas the plain form above leaves
    // truncated false and the reason null.
    EXPECT_EQ(text(ok_envelope(Json::array(), std::string())),
              R"({"diagnostics":[],"error":null,"ok":true,"result":[],"stats_delta":{},"truncated":true,"truncation_reason":""})");
    EXPECT_EQ(text(ok_envelope_with_stats(1, Json{{"x_total", 2}})),
              R"({"diagnostics":[],"error":null,"ok":true,"result":1,"stats_delta":{"x_total":2},"truncated":false,"truncation_reason":null})");
    EXPECT_EQ(text(ok_envelope_truncated_with_stats(1, "edge-cap", Json{{"n", 1}})),
              R"({"diagnostics":[],"error":null,"ok":true,"result":1,"stats_delta":{"n":1},"truncated":true,"truncation_reason":"edge-cap"})");
}

TEST(ToolEnvelope, ErrorShapes) {
    EXPECT_EQ(text(tool_error_envelope(ToolErrorKind::RunNotFound, "no analyze run with id r1", false)),
              R"({"diagnostics":[],"error":{"code":"run-not-found","message":"no analyze run with id r1","retryable":false},)"
              R"("ok":false,"result":null,"stats_delta":{},"truncated":false,"truncation_reason":null})");
    EXPECT_EQ(text(entity_not_found_envelope("python:function:a.f")),
              R"({"diagnostics":[],"error":{"code":"entity-not-found","message":"entity python:function:a.f was not found",)"
              R"("retryable":false},"ok":false,"result":null,"stats_delta":{},"truncated":false,"truncation_reason":null})");
}

TEST(ToolEnvelope, CodesInTheirFixedOrder) {
    // The position in this table is the numeric value of the enumerator, since the loop casts 0 to
    // 17 to ToolErrorKind. Reordering the enum, or inserting a kind in the middle, shifts the
    // codes and fails; a kind added at the end needs its own row and a larger loop bound.
    const char* codes[] = {"invalid-path", "entity-not-found", "storage-error", "not-a-subsystem", "not-found",
                           "spawn-failed", "io-error", "analyze-already-running", "run-not-found", "llm-disabled",
                           "token-ceiling-exceeded", "llm-provider-error", "internal", "llm-invalid-json",
                           "content-drift", "content-hash-missing", "inferred-dispatch-cancelled",
                           "inferred-dispatch-timeout"};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(tool_error_code(static_cast<ToolErrorKind>(i)), codes[i]);
}

TEST(ToolEnvelope, TheTokenCeilingAlwaysGivesItsFixedEnvelope) {
    // The arguments deliberately disagree with the expected text: retryable is passed as true, and
    // a stat and a diagnostic are attached. The envelope still says retryable false, counts
    // token_ceiling_exceeded_total as 1 and carries its own diagnostic in place of QKRN-X-Y.
    auto error = ToolError::make(ToolErrorKind::TokenCeilingExceeded, "LLM session token ceiling has been reached", true)
                     .with_context(Json{{"other", 5}}, Json::array({Json{{"code", "QKRN-X-Y"}}}));
    EXPECT_EQ(text(error.into_envelope()),
              R"({"diagnostics":[{"code":"QKRN-LLM-TOKEN-CEILING-EXCEEDED","message":"LLM session token ceiling has been reached"}],)"
              R"("error":{"code":"token-ceiling-exceeded","message":"LLM session token ceiling has been reached","retryable":false},)"
              R"("ok":false,"result":null,"stats_delta":{"token_ceiling_exceeded_total":1},"truncated":false,"truncation_reason":null})");
    // The counterpart with another kind: here the attached stats and diagnostics come through
    // unchanged.
    auto kept = ToolError::make(ToolErrorKind::NotFound, "observation o was not found", false)
                    .with_context(Json{{"n_total", 1}}, Json::array({Json{{"code", "QKRN-A-B"}}}));
    auto envelope = kept.into_envelope();
    EXPECT_EQ(envelope["stats_delta"].dump(), R"({"n_total":1})");
    EXPECT_EQ(envelope["diagnostics"].dump(), R"([{"code":"QKRN-A-B"}])");
}

TEST(ToolEnvelope, StorageFailuresAreRetryableExceptForeignKeys) {
    // The low byte of an extended SQLite code is its primary code. 787 and 2067 both give 19 under
    // the mask, so the differing retryable values show that the decision needs the extended code;
    // 5 is its own primary code.
    struct Case {
        int extended;
        bool retryable;
    } cases[] = {{787, false}, {2067, true}, {5, true}};
    for (const auto& c : cases) {
        base::Result<Json> failed = storage::sqlite_error(c.extended & 0xff, c.extended, "constraint");
        auto envelope = storage_result_envelope(std::move(failed));
        EXPECT_EQ(envelope["error"]["code"], "storage-error");
        EXPECT_EQ(envelope["error"]["retryable"], c.retryable) << c.extended;
    }
    // A storage failure that carries no SQLite code is retryable as well.
    base::Result<Json> gone = storage::storage_error(storage::StorageError::WriterGone{});
    EXPECT_EQ(storage_result_envelope(std::move(gone))["error"]["retryable"], true);
    EXPECT_EQ(text(storage_result_envelope(Json{{"a", 1}})), text(ok_envelope_plain(Json{{"a", 1}})));
}

TEST(ToolCallResult, IsErrorMirrorsOk) {
    // The envelope travels as a string inside content[0].text, hence the second level of escaped
    // quotes in the expected answer.
    auto passed = catalogue_result_envelope(ok_envelope_plain(1));
    EXPECT_EQ(response_to_json(tool_call_result(3, passed)),
              R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":")" +
                  std::string(R"({\"diagnostics\":[],\"error\":null,\"ok\":true,\"result\":1,\"stats_delta\":{},\"truncated\":false,\"truncation_reason\":null})") +
                  R"(","type":"text"}],"isError":false}})");
    EXPECT_EQ(tool_call_result(1, catalogue_result_envelope(tool_error_envelope(ToolErrorKind::NotFound, "x", false)))["result"]["isError"], true);
    // Being present is not enough for ok: the string "yes" counts as an error, and so does an
    // array, which has no ok member.
    EXPECT_EQ(tool_call_result(1, Json{{"ok", "yes"}})["result"]["isError"], true);
    EXPECT_EQ(tool_call_result(1, Json::array())["result"]["isError"], true);
}

} // namespace
} // namespace quillmark::mcp
