/*
 * Checks how `read_mcp_config_yaml` turns YAML text into an `McpConfig` and what it reports when
 * it refuses the text. A default-built `McpConfig` is the baseline: one test pins its values, and
 * the table of accepted documents describes each expected result as a change to it. Accepted text
 * goes through `read_ok`, which hands back the model, and refused text through `read_error_text`,
 * which hands back the error as a string to compare in full. The tests work on strings in memory
 * and share no state, so they can run in any order.
 */
#include "config/mcp_config/mcp_config.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace quillmark::config {
namespace {

// Reduces the result of a read to one string, so that a refusal can be compared with a single
// equality. The two markers keep a wrong outcome from passing: a document that reads gives `<ok>`,
// and a failure that carries no `yaml::YamlError` gets the prefix `<untyped> `, so even the right
// wording under another error type does not match.
std::string read_error_text(std::string_view text) {
    auto result = read_mcp_config_yaml(text);
    if (result.ok()) return "<ok>";
    const yaml::YamlError* err = result.error().find<yaml::YamlError>();
    return err == nullptr ? "<untyped> " + result.error().message() : err->text;
}

// Records a test failure if the text is refused, then still returns a config so the caller can go
// on. gtest's `ASSERT_` macros cannot be used here because they need a function returning void.
// The fallback is the default config, so a refused row whose expected result is the defaults fails
// only through the check in this helper, not through the caller's comparison.
McpConfig read_ok(std::string_view text) {
    auto result = read_mcp_config_yaml(text);
    EXPECT_TRUE(result.ok()) << text << "\n" << (result.ok() ? "" : result.error().message());
    return result.ok() ? std::move(result).value() : McpConfig{};
}

// The accepted-documents table compares against a default-built config and so cannot notice a
// changed default, because both sides would move together. These literals are what pins the
// defaults, and a deliberate change to one has to be made here as well.
TEST(McpConfigRead, DefaultsHoldTheBuiltInValues) {
    McpConfig config;
    EXPECT_EQ(config.version, 1u);
    EXPECT_FALSE(config.llm.enabled);
    EXPECT_EQ(config.llm.provider, LlmProviderKind::OpenRouter);
    EXPECT_EQ(config.llm.session_token_ceiling, 1000000u);
    EXPECT_EQ(config.llm.model_id, "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(config.llm.cache_max_age_days, 180u);
    EXPECT_EQ(config.llm.max_inferred_edges_per_caller, 8u);
    EXPECT_EQ(config.llm.openrouter.api_key_env, "OPENROUTER_API_KEY");
    EXPECT_EQ(config.llm.openrouter.timeout_seconds, 300u);
    EXPECT_EQ(config.llm.openrouter.attribution.title, "Quillmark");
    EXPECT_EQ(config.llm.openrouter.endpoint_url.rfind("https://", 0), 0u);
    EXPECT_EQ(config.llm.codex_cli.executable, "codex");
    EXPECT_EQ(config.llm.codex_cli.sandbox, CodexSandboxMode::ReadOnly);
    EXPECT_EQ(config.llm.claude_cli.permission_mode, ClaudePermissionMode::Plan);
    EXPECT_EQ(config.llm.claude_cli.max_turns, 2u);
    EXPECT_TRUE(config.llm.claude_cli.no_session_persistence);
    EXPECT_TRUE(config.llm.claude_cli.exclude_dynamic_system_prompt_sections);
    EXPECT_EQ(config.semantic_search.provider, SemanticProviderKind::Api);
    EXPECT_EQ(config.semantic_search.model_id, "text-embedding-3-small");
    EXPECT_EQ(config.semantic_search.dimensions, 1536u);
    EXPECT_EQ(config.semantic_search.timeout_seconds, 60u);
    EXPECT_EQ(config.semantic_search.session_token_ceiling, 5000000u);
    EXPECT_EQ(config.semantic_search.api_key_env, "OPENAI_API_KEY");
    EXPECT_EQ(config.semantic_search.endpoint_url.rfind("https://", 0), 0u);
    EXPECT_EQ(config.integrations.brindlet.base_url, "http://127.0.0.1:8766");
    EXPECT_EQ(config.integrations.brindlet.actor, "quillmark-mcp");
    EXPECT_EQ(config.integrations.brindlet.token_env, "KEST_FEDERATION_TOKEN");
    EXPECT_EQ(config.integrations.brindlet.timeout_seconds, 5u);
    EXPECT_EQ(config.integrations.brindlet.prune_unseen_days, 30u);
    EXPECT_EQ(config.serve.http.token_env, "KEST_TOKEN");
    // No address is set by default. That differs from an empty text, which the reader refuses as
    // an invalid socket address.
    EXPECT_FALSE(config.serve.http.bind);
    EXPECT_FALSE(config.serve.mcp.enable_write_tools);
    EXPECT_TRUE(config.analysis.is_null());
}

// Documents that read, with what each must hold.
TEST(McpConfigRead, AcceptedDocuments) {
    // One accepted document. The expectation is a function that edits a default config, so a row
    // names only the fields its text should change, and an empty function says that the text must
    // read as the defaults.
    struct Case {
        std::string text;
        std::function<void(McpConfig&)> expected; // applied to the defaults
    };
    // An empty section such as `serve:` keeps its defaults, though `serve: ~` is refused further
    // down. Version 1 may be written as `0x1`, `+0o1` or `0b1`. `llm_policy` fills the same fields
    // as `llm`, and several provider spellings lead to one enum value. Null depends on the field:
    // `project: null` leaves the default, while `token_env: null` gives the text "null", as the
    // quoted `project: 'null'` does. The token ceiling 18446744073709551615 is the largest 64-bit
    // unsigned value; one more is refused for `timeout_seconds` in the table of refusals.
    const Case cases[] = {
        {"", [](McpConfig&) {}},
        {"# nothing but a comment\n", [](McpConfig&) {}},
        {"serve:\n", [](McpConfig&) {}},
        {"llm:\nsemantic_search:\nintegrations:\n  brindlet:\nserve:\n  mcp:\n  http:\n", [](McpConfig&) {}},
        {"version: 1\n", [](McpConfig&) {}},
        {"version: 0x1\n", [](McpConfig&) {}},
        {"version: +0o1\n", [](McpConfig&) {}},
        {"version: 0b1\n", [](McpConfig&) {}},
        {"llm_policy:\n  enabled: true\n  provider: claude_code\n",
         [](McpConfig& c) { c.llm.enabled = true, c.llm.provider = LlmProviderKind::ClaudeCli; }},
        {"llm:\n  provider: claude_sidecar\n", [](McpConfig& c) { c.llm.provider = LlmProviderKind::ClaudeCli; }},
        {"llm:\n  provider: codex\n", [](McpConfig& c) { c.llm.provider = LlmProviderKind::CodexCli; }},
        {"llm:\n  provider: open_router\n", [](McpConfig& c) { c.llm.provider = LlmProviderKind::OpenRouter; }},
        {"llm:\n  provider: 'recording'\n", [](McpConfig& c) { c.llm.provider = LlmProviderKind::Recording; }},
        {"llm:\n  enabled: TRUE\n  allow_live_provider: True\n",
         [](McpConfig& c) { c.llm.enabled = true, c.llm.allow_live_provider = true; }},
        {"llm:\n  session_token_ceiling: 18446744073709551615\n",
         [](McpConfig& c) { c.llm.session_token_ceiling = 18446744073709551615u; }},
        {"llm:\n  claude_cli:\n    model: opus\n", [](McpConfig& c) { c.llm.claude_cli.model = "opus"; }},
        {"llm:\n  claude_cli:\n    permission_mode: acceptEdits\n    tools: [Read, \"Grep\"]\n    max_turns: 0\n",
         [](McpConfig& c) {
             // Permission modes are matched by exact case: `acceptEdits` reads, while
             // `acceptedits` is refused as an unknown variant.
             c.llm.claude_cli.permission_mode = ClaudePermissionMode::AcceptEdits;
             // Plain and quoted list items both become strings, in document order. A `tools:` key
             // with no value keeps the default list, and a lone scalar such as `tools: Read` is
             // refused because a sequence is expected.
             c.llm.claude_cli.tools = {"Read", "Grep"};
             // Zero is stored as given, since the reader checks type and width but sets no lower
             // bound here. The same holds for `dimensions: 0`, which reads, although
             // `update_semantic_section` refuses to write that value.
             c.llm.claude_cli.max_turns = 0;
         }},
        {"llm:\n  claude_cli:\n    tools:\n", [](McpConfig&) {}},
        {"llm:\n  codex_cli:\n    sandbox: danger-full-access\n    timeout_seconds: 0\n    profile: ~\n",
         [](McpConfig& c) { c.llm.codex_cli.sandbox = CodexSandboxMode::DangerFullAccess, c.llm.codex_cli.timeout_seconds = 0; }},
        {"llm:\n  openrouter:\n    attribution:\n      title: X\n",
         [](McpConfig& c) { c.llm.openrouter.attribution.title = "X"; }},
        {"llm:\n  recording_fixture_path: fixtures/rec.jsonl\n",
         [](McpConfig& c) { c.llm.recording_fixture_path = "fixtures/rec.jsonl"; }},
        {"semantic_search:\n  provider: local\n", [](McpConfig& c) { c.semantic_search.provider = SemanticProviderKind::LocalOpenai; }},
        {"semantic_search:\n  provider: openai_local\n",
         [](McpConfig& c) { c.semantic_search.provider = SemanticProviderKind::LocalOpenai; }},
        {"semantic_search:\n  provider: openai\n", [](McpConfig& c) { c.semantic_search.provider = SemanticProviderKind::Api; }},
        {"semantic_search:\n  dimensions: 0\n  api_key_env:\n",
         [](McpConfig& c) { c.semantic_search.dimensions = 0, c.semantic_search.api_key_env = ""; }},
        {"integrations:\n  brindlet:\n    token_env: 123\n", [](McpConfig& c) { c.integrations.brindlet.token_env = "123"; }},
        {"integrations:\n  brindlet:\n    token_env: null\n", [](McpConfig& c) { c.integrations.brindlet.token_env = "null"; }},
        {"integrations:\n  brindlet:\n    project: null\n", [](McpConfig&) {}},
        {"integrations:\n  brindlet:\n    project: NULL\n", [](McpConfig&) {}},
        {"integrations:\n  brindlet:\n    project:\n", [](McpConfig&) {}},
        {"integrations:\n  brindlet:\n    project: \"\"\n", [](McpConfig& c) { c.integrations.brindlet.project = ""; }},
        {"integrations:\n  brindlet:\n    project: 'null'\n", [](McpConfig& c) { c.integrations.brindlet.project = "null"; }},
        {"integrations:\n  brindlet:\n    actor: \"   \"\n    enabled: true\n",
         [](McpConfig& c) { c.integrations.brindlet.actor = "   ", c.integrations.brindlet.enabled = true; }},
        {"serve:\n  http:\n    bind:\n", [](McpConfig&) {}},
        {"serve:\n  http:\n    bind: ~\n", [](McpConfig&) {}},
        {"serve:\n  http:\n    bind: 127.0.0.1:8080\n",
         [](McpConfig& c) { c.serve.http.bind = SocketAddress::parse("127.0.0.1:8080"); }},
        {"serve:\n  http:\n    bind: \"[::1]:8080\"\n", [](McpConfig& c) { c.serve.http.bind = SocketAddress::parse("[::1]:8080"); }},
        {"serve:\n  http:\n    identity_token_env: ID\n", [](McpConfig& c) { c.serve.http.identity_token_env = "ID"; }},
        {"serve:\n  mcp:\n    enable_write_tools: false\n", [](McpConfig&) {}},
    };
    for (const auto& c : cases) {
        // Built anew for each row, so the edits of one row cannot leak into the next.
        McpConfig expected;
        c.expected(expected);
        // Compares whole configs, so a row also fails if its text changes a field that the row
        // does not mention. The YAML text is printed on failure to tell which row it was.
        EXPECT_TRUE(read_ok(c.text) == expected) << c.text;
    }
}

TEST(McpConfigRead, AliasesAreFollowed) {
    // The anchors sit in `llm`, and `*m` is used in another section, so an alias must resolve
    // across the whole document. An alias to a plain `true` must also still count as a boolean,
    // because the reader refuses a quoted "true" for such a field.
    McpConfig config = read_ok("llm:\n  enabled: &on true\n  allow_live_provider: *on\n  model_id: &m x\n"
                               "semantic_search:\n  model_id: *m\n");
    EXPECT_TRUE(config.llm.enabled);
    EXPECT_TRUE(config.llm.allow_live_provider);
    EXPECT_EQ(config.semantic_search.model_id, "x");
}

TEST(McpConfigRead, AnalysisIsKeptUnchecked) {
    // Under `analysis` the reader applies neither its list of known fields nor its duplicate
    // check. The key `anything` appears twice on purpose: the same repetition inside `serve.http`
    // is refused as a duplicate field.
    McpConfig config = read_ok("analysis:\n  clustering:\n    anything: [1, {a: b}]\n    anything: again\n");
    // Must stop the test on failure, because the next lines index the first entry.
    ASSERT_TRUE(config.analysis.is_mapping());
    EXPECT_EQ(config.analysis.entries[0].key.text, "clustering");
    // Both `anything` entries are kept side by side, so the count is 2. A lookup that merged keys
    // or let the last one win would leave 1.
    EXPECT_EQ(config.analysis.entries[0].value.entries.size(), 2u);
}

TEST(McpConfigRead, Refusals) {
    // One refused document and its complete error text. Paths, wording, order and positions are
    // all part of the expectation, so a change to any message of the reader has to be carried over
    // to these rows.
    struct Case {
        std::string text;
        std::string error;
    };
    // The tail shared by the rows with an unknown key at the root. It offers `llm` and
    // `llm_policy` as separate names, although both fill the same section and using the two
    // together is a duplicate.
    const std::string root_list =
        "expected one of `version`, `llm`, `llm_policy`, `semantic_search`, `integrations`, `serve`, `analysis`";
    // A typical message is the field's path, the reason, then a position counted from 1. In `
    // enabled: yes` the value starts after four spaces, `enabled:` and one space, hence column 14;
    // with no value the position is the colon, column 12. Unknown and duplicate fields are placed
    // at their key. A path uses the spelling in the document, such as `llm_policy.provider`, but a
    // duplicate is named `llm` under either spelling. Too large a number is an invalid value, as
    // 4294967296 is for u32, while a negative or fractional one is an invalid type.
    const Case cases[] = {
        {"serve: ~\n", "serve: invalid type: unit value, expected struct ServeConfig at line 1 column 8"},
        {"serve: null\n", "serve: invalid type: unit value, expected struct ServeConfig at line 1 column 8"},
        {"serve: \"\"\n", "serve: invalid type: string \"\", expected struct ServeConfig at line 1 column 8"},
        {"serve: []\n", "serve: invalid type: sequence, expected struct ServeConfig at line 1 column 8"},
        {"serve: 5\n", "serve: invalid type: integer `5`, expected struct ServeConfig at line 1 column 8"},
        {"- a\n", "invalid type: sequence, expected struct McpConfig at line 1 column 1"},
        {"~\n", "invalid type: unit value, expected struct McpConfig at line 1 column 1"},
        {"semantic-search:\n", "unknown field `semantic-search`, " + root_list + " at line 1 column 1"},
        {"Version: 1\n", "unknown field `Version`, " + root_list + " at line 1 column 1"},
        {"? [a]\n: 1\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
        {"integrations:\n  brindlet:\n    enabled: yes\n",
         "integrations.brindlet.enabled: invalid type: string \"yes\", expected a boolean at line 3 column 14"},
        {"integrations:\n  brindlet:\n    enabled: \"true\"\n",
         "integrations.brindlet.enabled: invalid type: string \"true\", expected a boolean at line 3 column 14"},
        {"integrations:\n  brindlet:\n    enabled: 1\n",
         "integrations.brindlet.enabled: invalid type: integer `1`, expected a boolean at line 3 column 14"},
        {"integrations:\n  brindlet:\n    enabled:\n",
         "integrations.brindlet.enabled: invalid type: unit value, expected a boolean at line 3 column 12"},
        {"integrations:\n  brindlet:\n    timeout_seconds: \"5\"\n",
         "integrations.brindlet.timeout_seconds: invalid type: string \"5\", expected u64 at line 3 column 22"},
        {"integrations:\n  brindlet:\n    timeout_seconds: -5\n",
         "integrations.brindlet.timeout_seconds: invalid type: integer `-5`, expected u64 at line 3 column 22"},
        {"integrations:\n  brindlet:\n    timeout_seconds: 1.5\n",
         "integrations.brindlet.timeout_seconds: invalid type: floating point `1.5`, expected u64 at line 3 column 22"},
        {"integrations:\n  brindlet:\n    timeout_seconds: 18446744073709551616\n",
         "integrations.brindlet.timeout_seconds: invalid value: integer `18446744073709551616`, expected u64 at line 3 "
         "column 22"},
        {"integrations:\n  brindlet:\n    prune_unseen_days: 4294967296\n",
         "integrations.brindlet.prune_unseen_days: invalid value: integer `4294967296`, expected u32 at line 3 column 24"},
        {"integrations:\n  brindlet:\n    prune_unseen_days: 0x100000000\n",
         "integrations.brindlet.prune_unseen_days: invalid value: integer `4294967296`, expected u32 at line 3 column 24"},
        {"integrations:\n  brindlet:\n    base_url: [a]\n",
         "integrations.brindlet.base_url: invalid type: sequence, expected a string at line 3 column 15"},
        {"integrations:\n  brindlet:\n    project: {a: 1}\n",
         "integrations.brindlet.project: invalid type: map, expected a string at line 3 column 14"},
        {"integrations:\n  Brindlet:\n", "integrations: unknown field `Brindlet`, expected `brindlet` at line 2 column 3"},
        {"serve:\n  mcp:\n    write_tools: true\n",
         "serve.mcp: unknown field `write_tools`, expected `enable_write_tools` at line 3 column 5"},
        {"serve:\n  https:\n", "serve: unknown field `https`, expected `mcp` or `http` at line 2 column 3"},
        {"version: 2\n", "version: unknown quillmark.yaml format version 2; known versions: 1 at line 1 column 10"},
        {"version: 0\n", "version: unknown quillmark.yaml format version 0; known versions: 1 at line 1 column 10"},
        // Each integer spelling reads as its number, and a number this program does not know is refused.
        {"version: 7\n", "version: unknown quillmark.yaml format version 7; known versions: 1 at line 1 column 10"},
        {"version: 0x10\n", "version: unknown quillmark.yaml format version 16; known versions: 1 at line 1 column 10"},
        {"version: +0o17\n", "version: unknown quillmark.yaml format version 15; known versions: 1 at line 1 column 10"},
        {"version: 0b101\n", "version: unknown quillmark.yaml format version 5; known versions: 1 at line 1 column 10"},
        {"version: 4294967295\n",
         "version: unknown quillmark.yaml format version 4294967295; known versions: 1 at line 1 column 10"},
        // Every mistake of the file is told, each on its line, in document order.
        {"llm_policy:\n  enabeld: true\nserve:\n  https:\n  http:\n    enabled: yes\n    bind: x\nversion: 2\n",
         "llm_policy: unknown field `enabeld`, expected one of `enabled`, `provider`, `allow_live_provider`, "
         "`session_token_ceiling`, `model_id`, `openrouter`, `codex_cli`, `claude_cli`, `recording_fixture_path`, "
         "`max_inferred_edges_per_caller`, `cache_max_age_days` at line 2 column 3\n"
         "serve: unknown field `https`, expected `mcp` or `http` at line 4 column 3\n"
         "serve.http.enabled: invalid type: string \"yes\", expected a boolean at line 6 column 14\n"
         "serve.http.bind: invalid serve.http.bind \"x\": invalid socket address syntax at line 7 column 11\n"
         "version: unknown quillmark.yaml format version 2; known versions: 1 at line 8 column 10"},
        {"serve:\n  http:\n    enabled: true\n    enabled: false\n",
         "serve.http: duplicate field `enabled` at line 4 column 5"},
        {"llm:\n  enabled: true\nllm:\n", "duplicate field `llm` at line 3 column 1"},
        {"llm:\n  enabled: true\nllm_policy:\n", "duplicate field `llm` at line 3 column 1"},
        {"serve:\n  http:\n    bind: \"\"\n",
         "serve.http.bind: invalid serve.http.bind \"\": invalid socket address syntax at line 3 column 11"},
        {"serve:\n  http:\n    bind: localhost:8080\n",
         "serve.http.bind: invalid serve.http.bind \"localhost:8080\": invalid socket address syntax at line 3 column 11"},
        {"serve:\n  http:\n    bind: 127.0.0.1\n",
         "serve.http.bind: invalid serve.http.bind \"127.0.0.1\": invalid socket address syntax at line 3 column 11"},
        {"llm:\n  provider: OpenRouter\n",
         "llm.provider: unknown variant `OpenRouter`, expected one of `open_router`, `openrouter`, `openrouter_api`, "
         "`codex`, `codex_cli`, `codex_sidecar`, `claude_cli`, `claude_code`, `claude_sidecar`, `recording` at line 2 "
         "column 13"},
        {"llm_policy:\n  provider:\n",
         "llm_policy.provider: unknown variant ``, expected one of `open_router`, `openrouter`, `openrouter_api`, "
         "`codex`, `codex_cli`, `codex_sidecar`, `claude_cli`, `claude_code`, `claude_sidecar`, `recording` at line 2 "
         "column 11"},
        {"llm:\n  provider: [openrouter]\n",
         "llm.provider: invalid type: sequence, expected variant identifier at line 2 column 13"},
        {"llm:\n  codex_cli:\n    sandbox: read_only\n",
         "llm.codex_cli.sandbox: unknown variant `read_only`, expected one of `read-only`, `workspace-write`, "
         "`danger-full-access` at line 3 column 14"},
        {"llm:\n  claude_cli:\n    permission_mode: acceptedits\n",
         "llm.claude_cli.permission_mode: unknown variant `acceptedits`, expected one of `plan`, `default`, "
         "`acceptEdits`, `bypassPermissions` at line 3 column 22"},
        {"llm:\n  claude_cli:\n    tools: Read\n",
         "llm.claude_cli.tools: invalid type: string \"Read\", expected a sequence at line 3 column 12"},
        {"llm:\n  claude_cli:\n    tools: [Read, [x]]\n",
         "llm.claude_cli.tools[1]: invalid type: sequence, expected a string at line 3 column 19"},
        {"llm:\n  max_inferred_edges_per_caller: 4294967296\n",
         "llm.max_inferred_edges_per_caller: invalid value: integer `4294967296`, expected u32 at line 2 column 34"},
        {"llm:\n  cache_max_age_days: 4294967296\n",
         "llm.cache_max_age_days: invalid value: integer `4294967296`, expected u32 at line 2 column 23"},
        {"llm:\n  openrouter:\n    attribution: x\n",
         "llm.openrouter.attribution: invalid type: string \"x\", expected struct OpenRouterAttributionConfig at line 3 "
         "column 18"},
        {"llm:\n  foo: 1\n",
         "llm: unknown field `foo`, expected one of `enabled`, `provider`, `allow_live_provider`, "
         "`session_token_ceiling`, `model_id`, `openrouter`, `codex_cli`, `claude_cli`, `recording_fixture_path`, "
         "`max_inferred_edges_per_caller`, `cache_max_age_days` at line 2 column 3"},
        {"semantic_search:\n  provider: Local\n",
         "semantic_search.provider: unknown variant `Local`, expected one of `api`, `openai`, `openai_api`, `local`, "
         "`local_openai`, `openai_local` at line 2 column 13"},
        {"semantic_search:\n  provider: local-openai\n",
         "semantic_search.provider: unknown variant `local-openai`, expected one of `api`, `openai`, `openai_api`, "
         "`local`, `local_openai`, `openai_local` at line 2 column 13"},
        {"semantic_search:\n  dimensions: \"1536\"\n",
         "semantic_search.dimensions: invalid type: string \"1536\", expected usize at line 2 column 15"},
        {"semantic_search: x\n",
         "semantic_search: invalid type: string \"x\", expected struct SemanticSearchConfig at line 1 column 18"},
        {"llm: [1]\n", "llm: invalid type: sequence, expected struct LlmConfig at line 1 column 6"},
        {"version: -1\n", "version: invalid type: integer `-1`, expected u32 at line 1 column 10"},
        {"version: 1e3\n", "version: invalid type: floating point `1000.0`, expected u32 at line 1 column 10"},
        {"version: !!str 1\n", "version: invalid type: string \"1\", expected u32 at line 1 column 16"},
        {"a: 1\n---\nb: 2\n", "deserializing from YAML containing more than one document is not supported"},
        {"llm: \"unclosed\n", "double-quoted scalar without closing quote at line 1 column 7"},
    };
    // A row that reads without error shows up here as `<ok>` against the expected text. The check
    // does not stop the loop, so one run lists all the rows that differ.
    for (const auto& c : cases) EXPECT_EQ(read_error_text(c.text), c.error) << c.text;
}

} // namespace
} // namespace quillmark::config
