// JSON-RPC envelopes: the five session messages byte for byte against golden files, and the
// decoding of responses with their fixed refusals and bounded error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/wire/jsonrpc.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace quillmark::plugin::wire {
namespace {

using base::Json;

std::string golden(const std::string& name) {
    return quillmark::testing::read_file(std::string(QUILLMARK_FIXTURES_DIR) + "/plugin/jsonrpc/" + name);
}

TEST(JsonRpcMessages, MatchGoldenFiles) {
    EXPECT_EQ(serialize(initialize_request("/work/proj", 1)), golden("initialize_request.json"));
    EXPECT_EQ(serialize(initialized_notification()), golden("initialized_notification.json"));
    EXPECT_EQ(serialize(analyze_file_request("src/m.py", 2)), golden("analyze_file_request.json"));
    EXPECT_EQ(serialize(shutdown_request(3)), golden("shutdown_request.json"));
    EXPECT_EQ(serialize(exit_notification()), golden("exit_notification.json"));
}

TEST(JsonRpcMessages, ProjectRootIsSentLossily) {
    std::string text = serialize(initialize_request(std::filesystem::path("/tmp/a\xff" "b"), 1));
    EXPECT_NE(text.find("\"project_root\":\"/tmp/a\xef\xbf\xbd" "b\""), std::string::npos) << text;
}

struct ResponseCase {
    const char* name;
    std::string body;
    std::string error; // "" when it decodes
};

std::vector<ResponseCase> response_cases() {
    return {
        {"result null", R"({"jsonrpc":"2.0","id":1,"result":null})", ""},
        {"error", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32600,"message":"bad","data":null}})", ""},
        {"trailing white space", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1} \t\r\n", ""},
        {"other members ignored", R"({"jsonrpc":"2.0","id":1,"result":{},"method":"x"})", ""},
        {"version 1.0", R"({"jsonrpc":"1.0","id":1,"result":null})", "unsupported JSON-RPC version 1.0; expected \"2.0\""},
        {"version missing", R"({"id":1,"result":null})", "missing field `jsonrpc`"},
        {"version not a string", R"({"jsonrpc":2,"id":1,"result":null})", "invalid type: integer `2`, expected a string"},
        {"id missing", R"({"jsonrpc":"2.0","result":null})", "missing field `id`"},
        {"id a string", R"({"jsonrpc":"2.0","id":"1","result":null})", "invalid type: string \"1\", expected i64"},
        {"id null", R"({"jsonrpc":"2.0","id":null,"result":null})", "invalid type: null, expected i64"},
        {"id a fraction", R"({"jsonrpc":"2.0","id":1.5,"result":null})", "invalid type: floating point `1.5`, expected i64"},
        {"id too large", R"({"jsonrpc":"2.0","id":9223372036854775808,"result":null})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"neither", R"({"jsonrpc":"2.0","id":1})",
         "response envelope must have exactly one of `result` or `error`, but neither was present"},
        {"both", R"({"jsonrpc":"2.0","id":1,"result":null,"error":null})",
         "response envelope must have exactly one of `result` or `error`, but both were present"},
        {"error missing message", R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", "missing field `message`"},
        {"error code a string", R"({"jsonrpc":"2.0","id":1,"error":{"code":"E1","message":"bad"}})",
         "invalid type: string \"E1\", expected i64"},
        {"error null", R"({"jsonrpc":"2.0","id":1,"error":null})", "invalid type: null, expected struct Raw"},
        {"an array", R"([1])", "invalid type: sequence, expected struct Response"},
        {"trailing text", R"({"jsonrpc":"2.0","id":1,"result":1} x)", "*"},
        {"not JSON", "Content-Length", "*"},
        {"nesting 129 deep", R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(128, '[') + std::string(128, ']') + "}",
         "*"},
        {"nesting 128 deep", R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(127, '[') + std::string(127, ']') + "}",
         ""},
    };
}

TEST(JsonRpcResponse, TableOfBodies) {
    for (const ResponseCase& c : response_cases()) {
        SCOPED_TRACE(c.name);
        auto response = parse_response(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(response.ok()) << response.error().message();
            continue;
        }
        ASSERT_FALSE(response.ok());
        // "*": the JSON reader's own text, whatever its wording.
        if (c.error != "*") {
            EXPECT_EQ(response.error().message(), c.error);
        }
    }
}

TEST(JsonRpcResponse, ResultAndErrorOutcomes) {
    auto result = parse_response(R"({"jsonrpc":"2.0","id":7,"result":null})");
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->id, 7);
    ASSERT_TRUE(std::holds_alternative<Json>(result->outcome));
    EXPECT_TRUE(std::get<Json>(result->outcome).is_null());

    auto error = parse_response(R"({"jsonrpc":"2.0","id":-2,"error":{"code":-32600,"message":"bad","data":null}})");
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(error->id, -2);
    const auto& rpc = std::get<RpcError>(error->outcome);
    EXPECT_EQ(rpc.code, -32600);
    EXPECT_EQ(rpc.message, "bad");
    EXPECT_FALSE(rpc.data.has_value());
}

RpcError error_of(const std::string& error_object) {
    auto response = parse_response(R"({"jsonrpc":"2.0","id":1,"error":)" + error_object + "}");
    EXPECT_TRUE(response.ok()) << response.error().message();
    return std::get<RpcError>(response->outcome);
}

TEST(JsonRpcResponse, ErrorTextsAreBounded) {
    RpcError long_message = error_of(R"({"code":1,"message":")" + std::string(5000, 'm') + "\"}");
    EXPECT_EQ(long_message.message, std::string(4096, 'm') + "...");

    // Byte 4096 falls inside a two-byte character: the cut goes before it.
    std::string split = std::string(4095, 'a') + "\xc3\xa9" + "tail";
    RpcError split_message = error_of(R"({"code":1,"message":")" + split + "\"}");
    EXPECT_EQ(split_message.message, std::string(4095, 'a') + "...");

    RpcError exact = error_of(R"({"code":1,"message":")" + std::string(4096, 'e') + "\"}");
    EXPECT_EQ(exact.message, std::string(4096, 'e'));

    RpcError string_data = error_of(R"({"code":1,"message":"m","data":")" + std::string(5000, 'd') + "\"}");
    EXPECT_EQ(string_data.data, Json(std::string(4096, 'd') + "..."));

    // {"k":"…"} is 8 bytes around the text.
    RpcError big_object = error_of(R"({"code":1,"message":"m","data":{"k":")" + std::string(4992, 'x') + "\"}}");
    EXPECT_EQ(big_object.data, Json("<truncated: 5000 bytes exceeded 4096 byte cap>"));

    RpcError fitting_object = error_of(R"({"code":1,"message":"m","data":{"k":")" + std::string(4088, 'x') + "\"}}");
    ASSERT_TRUE(fitting_object.data.has_value());
    EXPECT_TRUE(fitting_object.data->is_object());
}

} // namespace
} // namespace quillmark::plugin::wire
