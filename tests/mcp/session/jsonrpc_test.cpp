/*
 * Checks the small JSON-RPC helpers that the session code builds on: reading an id, deriving the
 * key used to match cancellations, classifying messages and writing responses. They are plain
 * functions over parsed JSON. The cases concentrate on the edges where a null id differs from a
 * missing one and where 7, 7.0 and "7" are three different ids.
 */
#include "mcp/session/jsonrpc.h"

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

using base::Json;

Json parse(std::string_view text) { return base::parse_json(text).value(); }

TEST(RequestKey, FollowsTheWrittenFormOfTheId) {
    // The prefix keeps the number 7 (n:7) apart from the string "7" (s:7), and the number keeps
    // its written form, so 7.0 gives n:7.0. An empty string still has a key, but null, booleans,
    // arrays and objects have none.
    struct Case {
        const char* id;
        std::optional<std::string> key;
    } cases[] = {
        {"7", "n:7"},     {"-3", "n:-3"},   {"2.5", "n:2.5"}, {"7.0", "n:7.0"}, {"\"7\"", "s:7"},
        {"\"abc\"", "s:abc"}, {"\"\"", "s:"}, {"null", std::nullopt}, {"true", std::nullopt},
        {"[1]", std::nullopt}, {"{}", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(request_key(parse(c.id)), c.key) << c.id;
}

TEST(MessageTests, NotificationAndToolsCall) {
    // What makes a notification is a method without an id member. An id of null is still an id, so
    // such a message is a request and a tools/call with it counts as a call. An object with
    // neither member is not a notification.
    struct Case {
        const char* message;
        bool notification;
        bool tools_call;
    } cases[] = {
        {R"({"method":"x"})", true, false},
        {R"({"method":"x","id":null})", false, false},
        {R"({"id":1})", false, false},
        {"[]", false, false},
        {"{}", false, false},
        {R"({"method":"tools/call"})", true, false},
        {R"({"method":"tools/call","id":null})", false, true},
        {R"({"method":"tools/list","id":1})", false, false},
        {R"({"method":7,"id":1})", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_notification(parse(c.message)), c.notification) << c.message;
        EXPECT_EQ(is_tools_call_request(parse(c.message)), c.tools_call) << c.message;
    }
}

TEST(Responses, AreCompactWithKeysInByteOrder) {
    EXPECT_EQ(response_to_json(jsonrpc_error(1, kMethodNotFound, "method not found")),
              R"({"error":{"code":-32601,"message":"method not found"},"id":1,"jsonrpc":"2.0"})");
    Json result = Json::object();
    result["isError"] = true;
    result["content"] = Json::array();
    // Upper case sorts before lower case in byte order, so Zeta comes before content although it
    // was added last. The accented letter is written as it is, not as an escape.
    result["Zeta"] = "é";
    EXPECT_EQ(response_to_json(jsonrpc_result("a", result)),
              R"({"id":"a","jsonrpc":"2.0","result":{"Zeta":"é","content":[],"isError":true}})");
}

TEST(RequestId, IsTheIdAsSentOrNull) {
    // The number must not be normalised: a client that sent 7.0 gets 7.0 back.
    EXPECT_EQ(request_id(parse(R"({"id":7.0})")).dump(), "7.0");
    EXPECT_TRUE(request_id(parse(R"({"method":"x"})")).is_null());
    EXPECT_TRUE(request_id(parse("[1]")).is_null());
}

} // namespace
} // namespace quillmark::mcp
