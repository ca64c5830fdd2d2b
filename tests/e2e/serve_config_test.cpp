// `quillmark serve`'s configuration tools over stdio: the setters edit quillmark.yaml for the next
// start while the session keeps its own flags, and a session without write tools keeps the
// endpoints, key variables and the write-tool switch for the user.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/project_index.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;
using ::testing::HasSubstr;

struct ServeConfig : ::testing::Test {
    ProjectIndex index;
    std::filesystem::path yaml = index.project / "quillmark.yaml";
};

TEST_F(ServeConfig, WithoutWriteToolsASetterWritesTheProviderAndAsksForARestart) {
    auto answers = serve_tool_answers(index.project, {{"llm_config_set", {{"provider", "codex"}}}});
    const Json envelope = tool_envelope(answers[1]);
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    EXPECT_EQ(envelope["result"]["llm"]["provider"], "codex_cli");
    EXPECT_EQ(envelope["result"]["created"], true);
    EXPECT_EQ(envelope["result"]["active_session"]["restart_required"], true);
    EXPECT_EQ(envelope["result"]["active_session"]["enable_write_tools"], false);
    EXPECT_EQ(envelope["result"]["active_session"]["note"],
              "reconnect/restart quillmark serve for provider and write-tool policy changes to load");
    EXPECT_THAT(read_file(yaml), HasSubstr("provider: codex_cli"));

    auto read = serve_tool_envelopes(index.project, {{"llm_config_get", Json::object()}});
    EXPECT_EQ(read[0]["result"]["llm"]["provider"], "codex_cli");
    EXPECT_EQ(read[0]["result"]["active_session"]["restart_required"], false);
}

TEST_F(ServeConfig, WithoutWriteToolsTheGatedMembersAndEmptyChangesAreRefused) {
    const std::string before = "llm_policy:\n  enabled: false\n";
    write_file(yaml, before);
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
    EXPECT_EQ(read_file(yaml), before);
}

TEST_F(ServeConfig, WithWriteToolsTheEndpointIsWrittenAndTheFileMayDifferFromTheSession) {
    write_file(yaml, "serve:\n  mcp:\n    enable_write_tools: true\n");
    auto envelopes = serve_tool_envelopes(
        index.project, {{"llm_config_set", {{"openrouter_endpoint_url", "https://x.example"}, {"enable_write_tools", false}}}});
    ASSERT_EQ(envelopes[0]["ok"], true) << envelopes[0].dump();
    EXPECT_EQ(envelopes[0]["result"]["serve"]["mcp"]["enable_write_tools"], false);
    EXPECT_EQ(envelopes[0]["result"]["active_session"]["enable_write_tools"], true);
    EXPECT_THAT(read_file(yaml), HasSubstr("endpoint_url: https://x.example"));

    auto semantic = serve_tool_envelopes(index.project, {{"semantic_config_get", Json::object()}});
    ASSERT_EQ(semantic[0]["ok"], true) << semantic[0].dump();
    EXPECT_EQ(semantic[0]["result"]["embeddings_sidecar"]["present"], false);
    EXPECT_EQ(semantic[0]["result"]["semantic_search"]["next_action"],
              "enable semantic search, then run `quillmark analyze`");
}

} // namespace
} // namespace quillmark::testing
