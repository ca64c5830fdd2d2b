/*
 * Exercises handle_mcp_request as it answers for a project without an index, given just a parsed
 * message and the project path. Tool calls get the no-index text as a failed tool result, while
 * initialize, ping and the tool and prompt lists are still served and resource methods are
 * refused. Each message is handled on its own, with no session state carried from one to the next.
 * The answer helper turns a reply into its JSON text so that the tests can compare it whole.
 */
#include "mcp/session/degraded.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/catalogue/workflow_skill.h"
#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// An empty optional means that no reply is due, which differs from an empty reply. The message
// must be valid JSON, because the parse result is unwrapped without a check.
std::optional<std::string> answer(std::string_view message) {
    auto reply = handle_mcp_request(base::parse_json(message).value(), "/srv/app");
    if (!reply) return std::nullopt;
    return response_to_json(*reply);
}

TEST(DegradedSession, EveryToolCallAnswersTheNoIndexText) {
    const std::string text = no_index_text("/srv/app");
    // The names carry their own JSON quotes because they are pasted raw into the message; the
    // appended braces close params and then the message. One is a real tool and the other is not,
    // yet both must get the same answer.
    for (const char* name : {R"("entity_find")", R"("no_such_tool")"}) {
        auto got = answer(std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":)") + name + "}}");
        Json expected = Json::object();
        // The failure is reported inside a normal JSON-RPC result with isError set, not as a
        // JSON-RPC error.
        expected["content"] = Json::array({Json{{"text", text}, {"type", "text"}}});
        expected["isError"] = true;
        EXPECT_EQ(got, response_to_json(jsonrpc_result(2, expected)));
    }
    // A call without params gets the same answer as one with a name, so the lack of an index is
    // reported before the params matter.
    EXPECT_EQ(answer(R"({"id":3,"method":"tools/call"})"),
              answer(R"({"id":3,"method":"tools/call","params":{"name":"x"}})"));
    EXPECT_NE(text.find("/srv/app/.kest/quillmark/quillmark.db is missing"), std::string::npos);
    EXPECT_NE(text.find("`quillmark install --path /srv/app` then `quillmark analyze /srv/app`"), std::string::npos);
    // The NO INDEX heading is not part of this text; the initialize instructions put it in front,
    // as the next test expects.
    EXPECT_EQ(text.find("NO INDEX"), std::string::npos);
}

TEST(DegradedSession, InitializeOffersToolsAndPromptsOnly) {
    auto reply = handle_mcp_request(base::parse_json(R"({"id":1,"method":"initialize"})").value(), "/srv/app");
    ASSERT_TRUE(reply);
    const Json& result = (*reply)["result"];
    // Resources are absent here, matching the "method not found" that resources/list and
    // resources/read get below.
    EXPECT_EQ(result["capabilities"].dump(), R"({"prompts":{},"tools":{}})");
    EXPECT_EQ(result["protocolVersion"], "2025-11-25");
    EXPECT_EQ(result["serverInfo"].dump(), R"({"name":"quillmark","version":"1.2.0"})");
    const std::string instructions = result["instructions"];
    EXPECT_TRUE(instructions.starts_with("\u26a0 NO INDEX. " + no_index_text("/srv/app") + "\n\nNormally Quillmark answers "
                                         "\"what calls X\", \"where is X defined\", \"what subsystem is X in\" from"));
    EXPECT_EQ(instructions.find(no_index_text("/srv/app"), 1), instructions.find(no_index_text("/srv/app")));
}

TEST(DegradedSession, ProtocolFaultsAndOtherMethods) {
    // A message with no id gets no reply, even when its method is initialize. Otherwise the id is
    // echoed, or null is used when the message is an array and has none. A method that is missing
    // or not a string is an invalid request (-32600), an unsupported one is -32601, and a
    // supported method with a bad argument, such as the unknown prompt, is -32602.
    struct Case {
        const char* message;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"method":"initialize"})", std::nullopt},
        {R"({"method":"notifications/initialized"})", std::nullopt},
        {R"({"id":4,"method":42})", R"({"error":{"code":-32600,"message":"invalid request"},"id":4,"jsonrpc":"2.0"})"},
        {R"([1,2])", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":5})", R"({"error":{"code":-32600,"message":"invalid request"},"id":5,"jsonrpc":"2.0"})"},
        {R"({"id":6,"method":"resources/list"})", R"({"error":{"code":-32601,"message":"method not found"},"id":6,"jsonrpc":"2.0"})"},
        {R"({"id":7,"method":"resources/read","params":{"uri":"quillmark://context"}})",
         R"({"error":{"code":-32601,"message":"method not found"},"id":7,"jsonrpc":"2.0"})"},
        {R"({"id":8,"method":"ping"})", R"({"id":8,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":9,"method":"tools/list"})",
         R"({"id":9,"jsonrpc":"2.0","result":{"tools":)" + base::dump_compact(list_tools(false)) + "}}"},
        {R"({"id":10,"method":"prompts/get","params":{"name":"other"}})",
         R"({"error":{"code":-32602,"message":"unknown prompt"},"id":10,"jsonrpc":"2.0"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer(c.message), c.expected) << c.message;
}

TEST(DegradedSession, PromptsAreThoseOfAFullSession) {
    auto got = handle_mcp_request(
        base::parse_json(R"({"id":1,"method":"prompts/get","params":{"name":"quillmark-workflow","arguments":{}}})").value(),
        "/srv/app");
    ASSERT_TRUE(got);
    // The prompt text must be the catalogue's own, so it does not change when the index is absent.
    EXPECT_EQ((*got)["result"]["messages"][0]["content"]["text"], std::string(workflow_skill_text()));
    EXPECT_EQ(answer(R"({"id":2,"method":"prompts/list"})"),
              R"({"id":2,"jsonrpc":"2.0","result":{"prompts":[{"description":"How to use Quillmark's MCP tools to navigate this codebase.","name":"quillmark-workflow"}]}})");
}

} // namespace
} // namespace quillmark::mcp
