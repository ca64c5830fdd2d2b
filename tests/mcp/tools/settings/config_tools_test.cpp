/*
 * Drives the four tools that read and edit the LLM and semantic search settings, checking the JSON
 * answer and then the configuration file on disk. A call passes through argument checks, then a
 * policy gate on some members, then the file itself. Bad or gated arguments come back as a
 * protocol error, while trouble with the configuration comes back in a tool envelope with ok
 * false. The server's enable_write_tools flag and explicit_config_path steer the outcome, so a
 * test sets them before it calls.
 */
#include "mcp/tools/settings/config_tools.h"

#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/mcp_config/mcp_config_load.h"
#include "config/support/scoped_env.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/session_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using quillmark::testing::read_file;
using quillmark::testing::write_file;
using ::testing::HasSubstr;

// Members initialise in declaration order, and config_path is read from fx, so fx has to stay
// first. GoogleTest builds a new fixture object for each test, so a flag set on the server in one
// test does not carry over to the next.
struct ConfigTools : ::testing::Test {
    testing::SessionFixture fx;
    std::filesystem::path config_path = fx.server.config_path();
    config::testing::ScopedEnv env;

    // A value inherited from the shell that runs the tests could otherwise change what the tools
    // do.
    void SetUp() override { env.unset("QUILLMARK_LLM_LIVE"); }

    // Returns the whole response, which is what a test needs to see a protocol-level error.
    // envelope() is for calls that get past the argument checks and answer with ok, result or
    // error.
    Json call(const std::string& name, const Json& arguments) const { return testing::call_tool(fx.server, name, arguments); }
    Json envelope(const std::string& name, const Json& arguments) const {
        return quillmark::mcp::testing::tool_envelope(fx.server, name, arguments);
    }
    // -32602 is the JSON-RPC code for invalid params. The result is compared with the whole error
    // object, so an extra member there fails the test as well as a wrong message.
    static Json invalid_params(const std::string& message) {
        return Json{{"code", -32602}, {"message", message}};
    }
};

TEST_F(ConfigTools, RefusalsComeBeforeAnyFileWork) {
    const auto gated = [](const std::string& name) {
        return name + " is disabled by MCP tool policy while write tools are off; use `quillmark config`";
    };
    // Several rows have two faults and so pin the order of checks. A wrong type for
    // enable_write_tools is reported as a type error, not as gated, and a blank model_id wins over
    // a gated endpoint URL: values are checked before policy. Provider "Codex" is refused because
    // names are case-sensitive, while the next test has "codex" accepted.
    struct Case {
        bool write_tools;
        std::string tool;
        const char* arguments;
        std::string refusal;
    } cases[] = {
        {false, "llm_config_set", "{}", "no LLM config changes requested"},
        {true, "llm_config_set", "{}", "no LLM config changes requested"},
        {false, "semantic_config_set", "{}", "no semantic search config changes requested"},
        {false, "llm_config_get", R"({"x":1})", "unknown argument for llm_config_get: x"},
        {false, "semantic_config_get", R"({"enabled":true})", "unknown argument for semantic_config_get: enabled"},
        {false, "llm_config_set", R"({"extra":1})", "unknown argument for llm_config_set: extra"},
        {false, "llm_config_set", R"({"provider":"Codex","enabled":"x"})",
         "unknown LLM provider Codex; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, claude_cli, "
         "claude_sidecar"},
        {false, "llm_config_set", R"({"openrouter_endpoint_url":"https://x.example"})", gated("openrouter_endpoint_url")},
        {false, "llm_config_set", R"({"openrouter_api_key_env":"AWS_SECRET_ACCESS_KEY"})", gated("openrouter_api_key_env")},
        {false, "llm_config_set", R"({"enable_write_tools":true,"model_id":"m"})", gated("enable_write_tools")},
        {false, "llm_config_set", R"({"enable_write_tools":"yes"})", "enable_write_tools must be a boolean"},
        {false, "llm_config_set", R"({"openrouter_endpoint_url":"https://x.example","model_id":" "})",
         "model_id must be a non-empty string"},
        {false, "semantic_config_set", R"({"endpoint_url":"https://x.example/v1"})", gated("endpoint_url")},
        {false, "semantic_config_set", R"({"api_key_env":"HOME"})", gated("api_key_env")},
        {false, "semantic_config_set", R"({"timeout_seconds":2.5})", "timeout_seconds must be a non-negative integer"},
    };
    for (const auto& c : cases) {
        // The server is shared by the rows, so the flag is set again for each. The empty
        // llm_config_set request is tried both ways and gets the same refusal.
        fx.server.enable_write_tools = c.write_tools;
        const Json response = call(c.tool, base::parse_json(c.arguments).value());
        EXPECT_EQ(response["error"], invalid_params(c.refusal)) << c.tool << " " << c.arguments;
    }
    // One check after the loop is enough, since nothing here deletes the file: had a row created
    // it, it would still exist.
    EXPECT_FALSE(std::filesystem::exists(config_path));
}

TEST_F(ConfigTools, ASetterWithoutWriteToolsWritesTheCanonicalNameAndAsksForARestart) {
    // The alias "codex" is accepted on input, but the answer and the file carry the canonical
    // "codex_cli".
    const Json answer = envelope("llm_config_set", {{"provider", "codex"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    // created tells whether this call made the file. It is true here and false for the second edit
    // below, which finds the file in place.
    EXPECT_EQ(answer["result"]["created"], true);
    EXPECT_EQ(answer["result"]["config_absent"], false);
    EXPECT_EQ(answer["result"]["llm"]["provider"], "codex_cli");
    EXPECT_EQ(answer["result"]["active_session"],
              (Json{{"enable_write_tools", false},
                    {"note", "reconnect/restart quillmark serve for provider and write-tool policy changes to load"},
                    {"restart_required", true}}));
    // Reads the file through the real loader, so the answer cannot pass by echoing a change that
    // was never written.
    EXPECT_EQ(config::load_mcp_config(config_path)->llm.provider, config::LlmProviderKind::CodexCli);

    // Switching write tools off is not gated.
    const Json off = envelope("llm_config_set", {{"enable_write_tools", false}});
    ASSERT_EQ(off["ok"], true) << off.dump();
    EXPECT_EQ(off["result"]["created"], false);
    EXPECT_EQ(off["result"]["serve"]["mcp"]["enable_write_tools"], false);

    // The getter reports the same session flag as a setter, but with restart_required false and
    // another note, because reading leaves nothing to reload.
    const Json read = envelope("llm_config_get", Json::object());
    EXPECT_EQ(read["result"]["llm"]["provider"], "codex_cli");
    EXPECT_EQ(read["result"]["active_session"],
              (Json{{"enable_write_tools", false}, {"note", "active session state"}, {"restart_required", false}}));
}

TEST_F(ConfigTools, WithWriteToolsOnTheGatedMembersAreWrittenButTheSessionKeepsItsFlag) {
    fx.server.enable_write_tools = true;
    // The same request that turns write tools off in the file also sets two gated members. It
    // passes because the gate looks at the running session, where the flag is on.
    const Json answer = envelope("llm_config_set", {{"openrouter_endpoint_url", "https://x.example/v1"},
                                                    {"openrouter_api_key_env", "MY_KEY"},
                                                    {"enable_write_tools", false}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    // The file's flag and the session's flag now differ: serve shows what was written,
    // active_session what the running server still uses.
    EXPECT_EQ(answer["result"]["serve"]["mcp"]["enable_write_tools"], false);
    EXPECT_EQ(answer["result"]["active_session"]["enable_write_tools"], true);
    const auto written = config::load_mcp_config(config_path).value();
    EXPECT_EQ(written.llm.openrouter.endpoint_url, "https://x.example/v1");
    EXPECT_EQ(written.llm.openrouter.api_key_env, "MY_KEY");

    // endpoint_url and api_key_env are gated too, and the file already says write tools are off.
    // Success here shows that the gate follows the flag in memory, not the one on disk.
    const Json semantic = envelope("semantic_config_set", {{"provider", "local"},
                                                           {"endpoint_url", "http://127.0.0.1:9/v1"},
                                                           {"api_key_env", "LOCAL_KEY"},
                                                           {"enabled", true}});
    ASSERT_EQ(semantic["ok"], true) << semantic.dump();
    // Another alias made canonical: "local" becomes "local_openai".
    EXPECT_EQ(semantic["result"]["semantic_search"]["provider"], "local_openai");
    EXPECT_EQ(semantic["result"]["semantic_search"]["provider_available"], true);
    EXPECT_EQ(semantic["result"]["semantic_search"]["endpoint_url"], "http://127.0.0.1:9/v1");
}

TEST_F(ConfigTools, ConfigurationErrorsAreStorageErrorsThatLeaveTheFileAlone) {
    // An unclosed bracket is a YAML syntax error, so loading fails before any setting can be
    // looked at.
    const std::string broken = "llm: [unclosed\n";
    write_file(config_path, broken);
    // Taking the expected text from the loader allows an exact comparison below without copying
    // the YAML parser's wording into the test.
    const std::string message = config::load_mcp_config(config_path).error().message();
    struct Case {
        std::string tool;
        Json arguments;
    } cases[] = {
        {"llm_config_get", Json::object()},
        {"semantic_config_get", Json::object()},
        {"llm_config_set", {{"enabled", true}}},
        {"semantic_config_set", {{"enabled", true}}},
    };
    for (const auto& c : cases) {
        const Json answer = envelope(c.tool, c.arguments);
        EXPECT_EQ(answer["ok"], false) << c.tool;
        EXPECT_EQ(answer["error"]["code"], "storage-error") << c.tool;
        EXPECT_EQ(answer["error"]["retryable"], false) << c.tool;
        EXPECT_THAT(answer["error"]["message"].get<std::string>(), HasSubstr("invalid MCP config")) << c.tool;
        // Compared after each tool, because a setter that started from defaults when loading
        // failed would wipe out the user's broken but repairable file.
        EXPECT_EQ(read_file(config_path), broken) << c.tool;
    }
    EXPECT_EQ(envelope("llm_config_get", Json::object())["error"]["message"], message);

    // With the broken file gone, the next failure can come only from the requested value.
    std::filesystem::remove(config_path);
    // Zero gets through the argument checks and is refused when the resulting configuration is
    // validated. That is why it surfaces as a storage-error in the envelope and not as invalid
    // params.
    const Json zero = envelope("semantic_config_set", {{"dimensions", 0}});
    EXPECT_EQ(zero["error"], (Json{{"code", "storage-error"},
                                   {"message", "invalid MCP config: dimensions must be greater than zero"},
                                   {"retryable", false}}));
    EXPECT_FALSE(std::filesystem::exists(config_path));
}

TEST_F(ConfigTools, AnExplicitConfigurationPathIsTheOneReadAndEdited) {
    quillmark::testing::TempDir elsewhere;
    const auto explicit_path = elsewhere / "custom.yaml";
    // Set after the fixture is built, so config_path still names the default location and can be
    // checked to be untouched.
    fx.server.explicit_config_path = explicit_path;
    const Json answer = envelope("semantic_config_set", {{"model_id", "emb"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["result"]["config_path"], explicit_path.string());
    EXPECT_TRUE(std::filesystem::exists(explicit_path));
    EXPECT_FALSE(std::filesystem::exists(config_path));
    // The getter has to follow the same override, or it would not see the value just written.
    EXPECT_EQ(envelope("semantic_config_get", Json::object())["result"]["semantic_search"]["model_id"], "emb");
}

TEST_F(ConfigTools, ConcurrentSettersBothLand) {
    // Ten edits, each to a different setting in the same file. If two calls could both load the
    // old contents before either saved, the later save would drop the other's setting and one of
    // the checks below would fail.
    const std::vector<std::pair<std::string, Json>> edits = {
        {"llm_config_set", {{"model_id", "m1"}}},
        {"llm_config_set", {{"codex_model", "c1"}}},
        {"llm_config_set", {{"claude_model", "k1"}}},
        {"llm_config_set", {{"enabled", true}}},
        {"llm_config_set", {{"allow_live_provider", true}}},
        {"semantic_config_set", {{"model_id", "s1"}}},
        {"semantic_config_set", {{"dimensions", 8}}},
        {"semantic_config_set", {{"timeout_seconds", 9}}},
        {"semantic_config_set", {{"session_token_ceiling", 7}}},
        {"semantic_config_set", {{"enabled", true}}},
    };
    // Sized before the threads start, so each thread assigns to its own element and the vector
    // never reallocates under them.
    std::vector<Json> answers(edits.size());
    {
        // std::jthread joins in its destructor, so the end of this block waits for every call.
        // Without the inner scope the answers and the file could be read too early.
        std::vector<std::jthread> threads;
        // The index is captured by copy because the loop goes on changing i while the threads run.
        for (std::size_t i = 0; i < edits.size(); ++i)
            threads.emplace_back([&, i] { answers[i] = envelope(edits[i].first, edits[i].second); });
    }
    for (const auto& answer : answers) EXPECT_EQ(answer["ok"], true) << answer.dump();
    const auto written = config::load_mcp_config(config_path).value();
    EXPECT_EQ(written.llm.model_id, "m1");
    EXPECT_EQ(written.llm.codex_cli.model, "c1");
    EXPECT_EQ(written.llm.claude_cli.model, "k1");
    EXPECT_TRUE(written.llm.enabled);
    EXPECT_TRUE(written.llm.allow_live_provider);
    EXPECT_EQ(written.semantic_search.model_id, "s1");
    EXPECT_EQ(written.semantic_search.dimensions, 8u);
    EXPECT_EQ(written.semantic_search.timeout_seconds, 9u);
    EXPECT_EQ(written.semantic_search.session_token_ceiling, 7u);
    EXPECT_TRUE(written.semantic_search.enabled);
}

TEST_F(ConfigTools, ACancelledCallNeverTouchesTheFile) {
    std::stop_source stopped;
    // Stop is requested before the call begins, which makes the outcome independent of timing.
    stopped.request_stop();
    const Json arguments = {{"model_id", "m"}};
    // Calls the tool function directly so that the test can supply its own stop token.
    const ToolOutcome outcome = tools::settings::llm_config_set_tool(ToolCall{fx.server, arguments, stopped.get_token()});
    // std::get throws if the outcome holds another alternative, which also fails the test.
    const Json& answer = std::get<Json>(outcome);
    EXPECT_EQ(answer["error"]["code"], "internal");
    // Unlike a broken configuration, a cancelled task may succeed on another try, so it is marked
    // retryable.
    EXPECT_EQ(answer["error"]["retryable"], true);
    EXPECT_THAT(answer["error"]["message"].get<std::string>(), HasSubstr("write LLM config task failed: task "));
    EXPECT_FALSE(std::filesystem::exists(config_path));
}

} // namespace
} // namespace quillmark::mcp
