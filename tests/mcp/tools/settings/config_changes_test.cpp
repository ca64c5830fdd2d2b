/*
 * Checks how the arguments of the two settings tools turn into change sets, and which of those
 * changes need write tools to be on. Each apply function takes a JSON object and either returns
 * the changes or refuses with a message about one argument. The tables pin the order in which
 * arguments are read, since that decides which of several bad ones is named. A change set that was
 * accepted then goes to write_gated_change, which gives the name of the first member under the
 * write policy, or nothing.
 */
#include "mcp/tools/settings/config_changes.h"

#include <gtest/gtest.h>

namespace quillmark::mcp::tools::settings {
namespace {

using base::Json;
namespace cfg = quillmark::config;

// Folds the result into one string so that a table row can hold it: an empty string means the
// arguments were accepted.
std::string llm_refusal(const char* arguments) {
    auto changes = apply_llm_config_set(base::parse_json(arguments).value());
    return changes.ok() ? "" : changes.error().message();
}

std::string semantic_refusal(const char* arguments) {
    auto changes = apply_semantic_config_set(base::parse_json(arguments).value());
    return changes.ok() ? "" : changes.error().message();
}

TEST(ConfigChanges, LlmArgumentsAreReadInOrderAndTheFirstRefusalWins) {
    // The message lists fewer names than are accepted: "codex" and "claude_code" work as well,
    // though neither appears in it. Matching is exact, so neither "Codex" nor " codex" passes, and
    // the latter is quoted with its space.
    const std::string unknown_codex =
        "unknown LLM provider Codex; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, claude_cli, "
        "claude_sidecar";
    // Rows with two arguments fix the reading order. In the row with a bad allow_live_provider and
    // a bad enabled, the refusal names enabled although it is sent second. A text made only of
    // whitespace counts as empty, including the ideographic space U+3000, whereas " m" is
    // accepted. A null is refused like any other wrong type and does not mean "not given".
    struct Case {
        const char* arguments;
        std::string refusal;
    } cases[] = {
        {R"({})", ""},
        {R"({"provider":"codex","enabled":true,"model_id":" m"})", ""},
        {R"({"provider":"Codex"})", unknown_codex},
        {R"({"provider":" codex"})",
         "unknown LLM provider  codex; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, claude_cli, "
         "claude_sidecar"},
        {R"({"provider":"Codex","enabled":"yes"})", unknown_codex},
        {R"({"provider":""})", "provider must be a non-empty string"},
        {R"({"provider":null})", "provider must be a non-empty string"},
        {R"({"enabled":"true"})", "enabled must be a boolean"},
        {R"({"enabled":null})", "enabled must be a boolean"},
        {R"({"allow_live_provider":1,"enabled":"x"})", "enabled must be a boolean"},
        {R"({"enable_write_tools":0})", "enable_write_tools must be a boolean"},
        {R"({"model_id":"   "})", "model_id must be a non-empty string"},
        {R"({"model_id":"\u3000\t"})", "model_id must be a non-empty string"},
        {R"({"codex_model":7,"model_id":"  "})", "model_id must be a non-empty string"},
        {R"({"claude_model":[],"codex_model":"x"})", "claude_model must be a non-empty string"},
        {R"({"openrouter_api_key_env":""})", "openrouter_api_key_env must be a non-empty string"},
        {R"({"openrouter_endpoint_url":false})", "openrouter_endpoint_url must be a non-empty string"},
    };
    for (const auto& c : cases) EXPECT_EQ(llm_refusal(c.arguments), c.refusal) << c.arguments;
}

TEST(ConfigChanges, LlmChangeSetKeepsTextsAsSent) {
    auto changes = apply_llm_config_set(base::parse_json(R"({"provider":"claude_code","enabled":false,
        "model_id":" m ","codex_model":"c","claude_model":"k","openrouter_api_key_env":"KEY",
        "openrouter_endpoint_url":"https://x.example","allow_live_provider":true,"enable_write_tools":false})")
                                            .value());
    ASSERT_TRUE(changes.ok()) << changes.error().message();
    EXPECT_EQ(changes->provider, cfg::LlmProviderKind::ClaudeCli);
    EXPECT_EQ(changes->enabled, false);
    EXPECT_EQ(changes->allow_live_provider, true);
    EXPECT_EQ(changes->enable_write_tools, false);
    // The surrounding spaces survive: whitespace matters for the emptiness check, but the stored
    // text is not trimmed.
    EXPECT_EQ(changes->model_id, " m ");
    EXPECT_EQ(changes->codex_model, "c");
    EXPECT_EQ(changes->claude_model, "k");
    EXPECT_EQ(changes->openrouter_api_key_env, "KEY");
    EXPECT_EQ(changes->openrouter_endpoint_url, "https://x.example");
    // No arguments is a valid request that yields an empty change set, not a refusal.
    EXPECT_TRUE(apply_llm_config_set(Json::object())->empty());
}

TEST(ConfigChanges, SemanticArgumentsAreReadInOrderAndTheFirstRefusalWins) {
    // Only type and sign are checked for numbers. Zero passes, and so does 18446744073709551615,
    // the largest unsigned 64-bit value, which a signed read could not hold. 1e3 is refused
    // although it equals 1000, because JSON parsing makes it a floating-point number. An empty
    // endpoint_url together with a bad dimensions is reported as the dimensions error, since
    // dimensions is read first.
    struct Case {
        const char* arguments;
        std::string refusal;
    } cases[] = {
        {R"({})", ""},
        {R"({"provider":"openai_local","dimensions":0,"timeout_seconds":18446744073709551615})", ""},
        {R"({"provider":"OpenAI"})",
         "unknown semantic search provider OpenAI; expected one of: api, openai, openai_api, local_openai, local, "
         "openai_local"},
        {R"({"provider":" "})", "provider must be a non-empty string"},
        {R"({"enabled":"no"})", "enabled must be a boolean"},
        {R"({"allow_live_provider":null})", "allow_live_provider must be a boolean"},
        {R"({"model_id":" ","dimensions":-1})", "model_id must be a non-empty string"},
        {R"({"dimensions":-1})", "dimensions must be a non-negative integer"},
        {R"({"dimensions":2.5})", "dimensions must be a non-negative integer"},
        {R"({"dimensions":1e3})", "dimensions must be a non-negative integer"},
        {R"({"endpoint_url":"","dimensions":"8"})", "dimensions must be a non-negative integer"},
        {R"({"endpoint_url":""})", "endpoint_url must be a non-empty string"},
        {R"({"api_key_env":"\n"})", "api_key_env must be a non-empty string"},
        {R"({"timeout_seconds":"10"})", "timeout_seconds must be a non-negative integer"},
        {R"({"session_token_ceiling":-5})", "session_token_ceiling must be a non-negative integer"},
    };
    for (const auto& c : cases) EXPECT_EQ(semantic_refusal(c.arguments), c.refusal) << c.arguments;

    auto changes = apply_semantic_config_set(base::parse_json(R"({"provider":"openai","dimensions":0})").value());
    ASSERT_TRUE(changes.ok());
    EXPECT_EQ(changes->provider, cfg::SemanticProviderKind::Api);
    // Zero is kept as a real change, distinct from leaving the member out. Refusing it is left to
    // write_semantic_config, which validates the resulting configuration.
    EXPECT_EQ(changes->dimensions, 0u);
}

TEST(ConfigChanges, TheWriteGateNamesTheFirstKeptMemberInReadingOrder) {
    // No value in gated means that the whole change set may go ahead without write tools. Turning
    // enable_write_tools on is gated, turning it off is not. The name returned follows the reading
    // order of each tool, not the order sent: the LLM settings give the key variable before the
    // endpoint URL, the semantic settings the endpoint URL before the key variable.
    struct Case {
        const char* arguments;
        std::optional<std::string_view> gated;
    } llm_cases[] = {
        {R"({"provider":"codex","enabled":true,"model_id":"m","enable_write_tools":false})", std::nullopt},
        {R"({"enable_write_tools":true})", "enable_write_tools"},
        {R"({"openrouter_endpoint_url":"https://x.example","openrouter_api_key_env":"K"})", "openrouter_api_key_env"},
        {R"({"openrouter_endpoint_url":"https://x.example","enable_write_tools":false})", "openrouter_endpoint_url"},
        {R"({"openrouter_endpoint_url":"https://x.example","enable_write_tools":true})", "enable_write_tools"},
    },
      semantic_cases[] = {
          {R"({"provider":"local","enabled":true,"model_id":"m","dimensions":3})", std::nullopt},
          {R"({"api_key_env":"K","endpoint_url":"http://127.0.0.1:1/v1"})", "endpoint_url"},
          {R"({"api_key_env":"K"})", "api_key_env"},
      };
    // Unwrapping with value() relies on every row being accepted by the apply function; a refused
    // row would not reach the gate.
    for (const auto& c : llm_cases)
        EXPECT_EQ(write_gated_change(apply_llm_config_set(base::parse_json(c.arguments).value()).value()), c.gated)
            << c.arguments;
    for (const auto& c : semantic_cases)
        EXPECT_EQ(write_gated_change(apply_semantic_config_set(base::parse_json(c.arguments).value()).value()), c.gated)
            << c.arguments;
    EXPECT_EQ(write_gated_refusal("api_key_env"),
              "api_key_env is disabled by MCP tool policy while write tools are off; use `quillmark config`");
}

} // namespace
} // namespace quillmark::mcp::tools::settings
