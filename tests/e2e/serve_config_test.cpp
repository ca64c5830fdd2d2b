// `quillmark serve`'s configuration tools over stdio: the setters edit quillmark.yaml for the next
// start while the session keeps its own flags, and a session without write tools keeps the
// endpoints, key variables and the write-tool switch for the user.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/project_index.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;
using ::testing::HasSubstr;

// Drives the configuration tools of real serve sessions and checks both their answers and the
// quillmark.yaml they leave behind. A setter changes the file, while active_session in the answer
// goes on describing the flags the session started with, so the two can differ until a restart.
// Each serve_tool_answers or serve_tool_envelopes call is a session of its own, which is how a
// test sees a change take effect. Answers from the first helper start with the one to initialize,
// so the first tool call is at 1; envelopes start at 0.
struct ServeConfig : ::testing::Test {
    ProjectIndex index;
    // Built from index, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path yaml = index.project / "quillmark.yaml";
};

TEST_F(ServeConfig, WithoutWriteToolsASetterWritesTheProviderAndAsksForARestart) {
    auto answers = serve_tool_answers(index.project, {{"llm_config_set", {{"provider", "codex"}}}});
    const Json envelope = tool_envelope(answers[1]);
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["result"]["llm"]["provider"], "codex_cli");
    // The fixture writes no quillmark.yaml, so this setter had to create it. The provider was sent
    // as codex and is stored under its full name codex_cli.
    EXPECT_EQ(envelope["result"]["created"], true);
    EXPECT_EQ(envelope["result"]["active_session"]["restart_required"], true);
    EXPECT_EQ(envelope["result"]["active_session"]["enable_write_tools"], false);
    EXPECT_EQ(envelope["result"]["active_session"]["note"],
              "reconnect/restart quillmark serve for provider and write-tool policy changes to load");
    EXPECT_THAT(read_file(yaml), HasSubstr("provider: codex_cli"));

    // A new session has loaded the file at its start, so the same provider no longer asks for a
    // restart.
    auto read = serve_tool_envelopes(index.project, {{"llm_config_get", Json::object()}});
    EXPECT_EQ(read[0]["result"]["llm"]["provider"], "codex_cli");
    EXPECT_EQ(read[0]["result"]["active_session"]["restart_required"], false);
}

TEST_F(ServeConfig, WithoutWriteToolsTheGatedMembersAndEmptyChangesAreRefused) {
    const std::string before = "llm_policy:\n  enabled: false\n";
    write_file(yaml, before);
    // The first three calls name gated members, the fourth asks for no change and the fifth passes
    // an argument the getter does not know; the messages in expected keep this order.
    auto answers = serve_tool_answers(index.project,
                                      {{"llm_config_set", {{"openrouter_endpoint_url", "https://x.example"}}},
                                       {"llm_config_set", {{"enable_write_tools", true}}},
                                       {"semantic_config_set", {{"api_key_env", "HOME"}}},
                                       {"semantic_config_set", Json::object()},
                                       {"llm_config_get", {{"verbose", true}}}});
    const std::string policy = " is disabled by MCP tool policy while write tools are off; use `quillmark config`";
    const std::string expected[] = {"openrouter_endpoint_url" + policy, "enable_write_tools" + policy,
                                    "api_key_env" + policy, "no semantic search config changes requested",
                                    "unknown argument for llm_config_get: verbose"};
    for (std::size_t id = 1; id <= 5; ++id) {
        EXPECT_EQ(answers[id]["error"]["code"], -32602) << id;
        EXPECT_EQ(answers[id]["error"]["message"], expected[id - 1]) << id;
    }
    // Equal text shows that no refused call rewrote the file, not even to reformat it.
    EXPECT_EQ(read_file(yaml), before);
}

TEST_F(ServeConfig, WithWriteToolsTheEndpointIsWrittenAndTheFileMayDifferFromTheSession) {
    // Written before the session starts, because the switch is read then; this is what lets the
    // endpoint through the policy.
    write_file(yaml, "serve:\n  mcp:\n    enable_write_tools: true\n");
    auto envelopes = serve_tool_envelopes(
        index.project, {{"llm_config_set", {{"openrouter_endpoint_url", "https://x.example"}, {"enable_write_tools", false}}}});
    ASSERT_EQ(envelopes[0]["ok"], true) << envelopes[0].dump();
    // The call turned the switch off in the file only: serve.mcp reports the file, active_session
    // the running session, which keeps its write tools.
    EXPECT_EQ(envelopes[0]["result"]["serve"]["mcp"]["enable_write_tools"], false);
    EXPECT_EQ(envelopes[0]["result"]["active_session"]["enable_write_tools"], true);
    EXPECT_THAT(read_file(yaml), HasSubstr("endpoint_url: https://x.example"));

    auto semantic = serve_tool_envelopes(index.project, {{"semantic_config_get", Json::object()}});
    ASSERT_EQ(semantic[0]["ok"], true) << semantic[0].dump();
    EXPECT_EQ(semantic[0]["result"]["embeddings_sidecar"]["present"], false);
    EXPECT_EQ(semantic[0]["result"]["semantic_search"]["next_action"],
              "enable semantic search, then run `quillmark analyze`");
}

// The initialize instructions of a read-only session name what its setters may change before
// "; they refuse" and what they refuse after it; each named change goes as the text says.
TEST_F(ServeConfig, TheInstructionsSayWhatAReadOnlySessionsSettersMayAndMayNotChange) {
    struct Case {
        const char* tool;
        const char* member;
        Json value;
        const char* named; // as the instructions write it
        bool refused;
    };
    // enable_write_tools stands on both sides because its value decides: a read-only session may
    // set it to false but not to true.
    const Case cases[] = {
        {"llm_config_set", "enabled", true, "`enabled`", false},
        {"llm_config_set", "allow_live_provider", true, "`allow_live_provider`", false},
        {"llm_config_set", "enable_write_tools", false, "`enable_write_tools: false`", false},
        {"semantic_config_set", "dimensions", 256, "`dimensions`", false},
        {"semantic_config_set", "timeout_seconds", 30, "`timeout_seconds`", false},
        {"semantic_config_set", "session_token_ceiling", 5000, "`session_token_ceiling`", false},
        {"llm_config_set", "enable_write_tools", true, "`enable_write_tools: true`", true},
        {"llm_config_set", "openrouter_api_key_env", "OTHER_KEY", "`openrouter_api_key_env`", true},
        {"llm_config_set", "openrouter_endpoint_url", "https://x.example", "`openrouter_endpoint_url`", true},
        {"semantic_config_set", "endpoint_url", "http://127.0.0.1:1/v1", "`endpoint_url`", true},
        {"semantic_config_set", "api_key_env", "OTHER_KEY", "`api_key_env`", true},
    };
    ToolCalls calls;
    // The calls go in the order of the cases, so case i is answered at i + 1, after the initialize
    // answer that carries the instructions.
    for (const auto& c : cases) calls.push_back({c.tool, {{c.member, c.value}}});
    auto answers = serve_tool_answers(index.project, calls);
    const std::string instructions = answers[0]["result"]["instructions"].get<std::string>();
    const std::size_t split = instructions.find("; they refuse ");
    // Must stop the test here, since substr below throws when it starts at npos.
    ASSERT_NE(split, std::string::npos) << instructions;
    const std::string may = instructions.substr(0, split);
    // The refusing part ends at the first full stop followed by a space, so names in later
    // sentences cannot satisfy a refused case. Without such a stop the count is larger than the
    // text and substr takes the rest.
    const std::string refuses = instructions.substr(split, instructions.find(". ", split) - split);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.tool) + " " + c.named);
        // The backquotes in named keep short names apart from long ones: `endpoint_url` with its
        // opening quote is not found inside `openrouter_endpoint_url`, so each member has to be
        // named itself.
        EXPECT_THAT(c.refused ? refuses : may, HasSubstr(c.named));
        const Json& answer = answers[i + 1];
        if (c.refused) {
            EXPECT_EQ(answer["error"]["message"],
                      std::string(c.member) + " is disabled by MCP tool policy while write tools are off; use `quillmark config`");
        } else {
            EXPECT_EQ(tool_envelope(answer)["ok"], true) << answer.dump();
        }
    }
    // Switching the live provider on is the user's spend only once write tools are on.
    EXPECT_THAT(instructions, HasSubstr("A live LLM provider spends nothing until write tools are on, which only the "
                                        "user can do with `quillmark config`"));
}

} // namespace
} // namespace quillmark::testing
