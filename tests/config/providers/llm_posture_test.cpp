/*
 * Checks how the LLM settings, the QUILLMARK_LLM_LIVE override and the API key variable together
 * decide whether live summaries run. One table feeds each configuration to three functions: the
 * status, the warnings and the model label. They are checked side by side because they answer
 * independently: a missing key makes the status an error yet leaves the warnings empty and the
 * label intact. The remaining tests cover the typed error, which kinds count as live, and the
 * forms that take a whole config.
 */
#include "config/providers/llm_posture.h"

#include <gtest/gtest.h>

#include <string>

#include "config/mcp_config/mcp_config_error.h"
#include "config/support/scoped_env.h"

namespace quillmark::config {
namespace {

using Kind = LlmLiveState::Kind;

// A variable name of the test's own, so a real key in the developer's environment plays no part.
constexpr const char* kKeyEnv = "QM_TEST_OPENROUTER_KEY";

// Expected when allow_live_provider is true but enabled is false. With both switches off there is
// no warning.
const std::string kDisabledWarning =
    "llm_policy.provider=openrouter with allow_live_provider=true but enabled=false \u2192 live summaries are off and "
    "entity_summary_get is cache-only. Set llm_policy.enabled: true to enable.";
// Expected whenever enabled is true and the config does not allow live calls, even if the override
// opens the gate, since the warning depends on the config and not on the environment.
const std::string kNotAllowedCodex =
    "llm_policy.enabled=true with provider=codex_cli but allow_live_provider=false \u2192 live summaries are off "
    "(unless QUILLMARK_LLM_LIVE=1 is set); entity_summary_get is cache-only. Set llm_policy.allow_live_provider: true "
    "to enable live calls.";
const std::string kCodexUnpinned =
    "llm_policy.codex_cli.model is unset \u2192 summaries inherit the local `codex` CLI default model. Pin "
    "llm_policy.codex_cli.model to control per-summary cost.";
// Expected only when both switches are on and no model is set.
const std::string kClaudeUnpinned =
    "llm_policy.claude_cli.model is unset \u2192 summaries inherit the local `claude` CLI default model, which may be an "
    "expensive tier. Pin llm_policy.claude_cli.model to control per-summary cost.";

// Builds the shared starting point for the cases. The CLI models are left untouched, so a case has
// to set one to count as pinned.
LlmConfig section(bool enabled, bool allow_live, LlmProviderKind provider) {
    LlmConfig llm;
    llm.enabled = enabled;
    llm.allow_live_provider = allow_live;
    llm.provider = provider;
    llm.openrouter.api_key_env = kKeyEnv;
    return llm;
}

// The posture as "<kind index>[ key env]" or the error message.
std::string posture(const LlmConfig& llm) {
    // An error is turned into its message so that one string column in the table can hold either
    // outcome.
    auto state = llm_live_status(llm);
    if (!state.ok()) return state.error().message();
    std::string out = std::to_string(static_cast<int>(state->kind));
    if (!state->api_key_env.empty()) out += " " + state->api_key_env;
    return out;
}

// Flattens the warnings to one string, empty for none. The size check keeps a second warning from
// going unnoticed, as only the first is returned.
std::string warning(const LlmConfig& llm) {
    auto warnings = llm_config_warnings(llm);
    EXPECT_LE(warnings.size(), 1u);
    return warnings.empty() ? "" : warnings[0];
}

// The posture column holds the numeric kind: 0 not live, 1 recording, 2 OpenRouter, 3 codex and 4
// claude. Reordering the enum would therefore break these expectations. For OpenRouter the key
// variable's name follows the number.
TEST(LlmPosture, PostureWarningsAndLabelTable) {
    struct Case {
        std::string name;
        LlmConfig llm;
        std::string live_env;   // value of QUILLMARK_LLM_LIVE, "<unset>" for none
        std::string key_value;  // value of the API key variable, "<unset>" for none
        std::string posture;
        std::string warning;
        std::string label;
    };
    // Any text counts as a pinned model, even the word "default", which is shown as it stands and
    // silences the warning.
    LlmConfig codex_pinned = section(true, true, LlmProviderKind::CodexCli);
    codex_pinned.codex_cli.model = "default";
    LlmConfig claude_pinned = section(true, true, LlmProviderKind::ClaudeCli);
    // An empty model is still a set one: no warning is given and the label is empty, unlike an
    // unset model, which yields the "(local claude CLI default)" label.
    claude_pinned.claude_cli.model = "";
    // Disabled wins over everything, so the override has no effect there. The override must be
    // exactly "1"; "true" and " 1" leave the gate closed. The key is looked at only once the
    // OpenRouter gate is open, where a blank or non-UTF-8 value counts as missing. Recording keeps
    // its kind even with the gate closed.
    const Case cases[] = {
        {"defaults", section(false, false, LlmProviderKind::OpenRouter), "<unset>", "<unset>", "0", "",
         "anthropic/claude-sonnet-4.6"},
        {"disabled but allowed, no key", section(false, true, LlmProviderKind::OpenRouter), "<unset>", "<unset>", "0",
         kDisabledWarning, "anthropic/claude-sonnet-4.6"},
        {"disabled ignores the override", section(false, false, LlmProviderKind::CodexCli), "1", "<unset>", "0", "",
         "(local codex CLI default)"},
        {"codex opened by the override", section(true, false, LlmProviderKind::CodexCli), "1", "<unset>", "3",
         kNotAllowedCodex, "(local codex CLI default)"},
        {"override true is not 1", section(true, false, LlmProviderKind::CodexCli), "true", "<unset>", "0",
         kNotAllowedCodex, "(local codex CLI default)"},
        {"override with a space", section(true, false, LlmProviderKind::ClaudeCli), " 1", "<unset>", "0",
         "llm_policy.enabled=true with provider=claude_cli but allow_live_provider=false \u2192 live summaries are off "
         "(unless QUILLMARK_LLM_LIVE=1 is set); entity_summary_get is cache-only. Set llm_policy.allow_live_provider: "
         "true to enable live calls.",
         "(local claude CLI default)"},
        {"codex live unpinned", section(true, true, LlmProviderKind::CodexCli), "<unset>", "<unset>", "3",
         kCodexUnpinned, "(local codex CLI default)"},
        {"codex live pinned", codex_pinned, "<unset>", "<unset>", "3", "", "default"},
        {"claude live unpinned", section(true, true, LlmProviderKind::ClaudeCli), "<unset>", "<unset>", "4",
         kClaudeUnpinned, "(local claude CLI default)"},
        {"claude pinned to the empty text", claude_pinned, "<unset>", "<unset>", "4", "", ""},
        {"openrouter key blank", section(true, true, LlmProviderKind::OpenRouter), "<unset>", "  \t",
         "live OpenRouter provider selected but API key env var QM_TEST_OPENROUTER_KEY is missing", "",
         "anthropic/claude-sonnet-4.6"},
        {"openrouter key unset", section(true, true, LlmProviderKind::OpenRouter), "<unset>", "<unset>",
         "live OpenRouter provider selected but API key env var QM_TEST_OPENROUTER_KEY is missing", "",
         "anthropic/claude-sonnet-4.6"},
        {"openrouter key not UTF-8", section(true, true, LlmProviderKind::OpenRouter), "<unset>", "\xff",
         "live OpenRouter provider selected but API key env var QM_TEST_OPENROUTER_KEY is missing", "",
         "anthropic/claude-sonnet-4.6"},
        {"openrouter key set", section(true, true, LlmProviderKind::OpenRouter), "<unset>", "sk-x",
         "2 QM_TEST_OPENROUTER_KEY", "", "anthropic/claude-sonnet-4.6"},
        {"openrouter gate closed needs no key", section(true, false, LlmProviderKind::OpenRouter), "<unset>", "<unset>",
         "0",
         "llm_policy.enabled=true with provider=openrouter but allow_live_provider=false \u2192 live summaries are off "
         "(unless QUILLMARK_LLM_LIVE=1 is set); entity_summary_get is cache-only. Set llm_policy.allow_live_provider: "
         "true to enable live calls.",
         "anthropic/claude-sonnet-4.6"},
        {"recording with both switches", section(true, true, LlmProviderKind::Recording), "<unset>", "<unset>", "1", "",
         "(recording fixture)"},
        {"recording with the gate closed", section(true, false, LlmProviderKind::Recording), "<unset>", "<unset>", "1",
         "llm_policy.enabled=true with provider=recording but allow_live_provider=false \u2192 live summaries are off "
         "(unless QUILLMARK_LLM_LIVE=1 is set); entity_summary_get is cache-only. Set llm_policy.allow_live_provider: "
         "true to enable live calls.",
         "(recording fixture)"},
    };
    for (const auto& c : cases) {
        config::testing::ScopedEnv env;
        // The marker stands for a variable that does not exist, which differs from one set to an
        // empty text. Both variables are set or unset for each case, so neither the outer
        // environment nor an earlier case decides the result.
        if (c.live_env == "<unset>") env.unset("QUILLMARK_LLM_LIVE");
        else env.set("QUILLMARK_LLM_LIVE", c.live_env);
        if (c.key_value == "<unset>") env.unset(kKeyEnv);
        else env.set(kKeyEnv, c.key_value);
        EXPECT_EQ(posture(c.llm), c.posture) << c.name;
        EXPECT_EQ(warning(c.llm), c.warning) << c.name;
        EXPECT_EQ(effective_model_label(c.llm), c.label) << c.name;
    }
}

// Callers can find the failure by type and read which variable was missing, without parsing the
// message.
TEST(LlmPosture, MissingKeyIsTypedAndLiveKindsAreMarked) {
    config::testing::ScopedEnv env;
    env.unset(kKeyEnv);
    auto state = llm_live_status(section(true, true, LlmProviderKind::OpenRouter));
    ASSERT_FALSE(state.ok());
    const McpConfigError* err = state.error().find<McpConfigError>();
    // Each lookup yields a pointer that is null on a mismatch, so both are asserted before the
    // dereference.
    ASSERT_NE(err, nullptr);
    ASSERT_NE(err->get<McpConfigError::MissingOpenRouterApiKey>(), nullptr);
    EXPECT_EQ(err->get<McpConfigError::MissingOpenRouterApiKey>()->env_var, kKeyEnv);

    EXPECT_FALSE((LlmLiveState{Kind::NotLive, {}}).is_live());
    // Recording is a working provider but not a live one, so it must not be marked as live.
    EXPECT_FALSE((LlmLiveState{Kind::Recording, {}}).is_live());
    EXPECT_TRUE((LlmLiveState{Kind::LiveOpenRouter, "K"}).is_live());
    EXPECT_TRUE((LlmLiveState{Kind::LiveCodexCli, {}}).is_live());
    EXPECT_TRUE((LlmLiveState{Kind::LiveClaudeCli, {}}).is_live());
}

// The overloads that take a whole config must give the same answers as those that take its LLM
// section.
TEST(LlmPosture, WholeConfigFormsUseTheLlmSection) {
    McpConfig config;
    config.llm = section(true, true, LlmProviderKind::ClaudeCli);
    EXPECT_EQ(effective_model_label(config), "(local claude CLI default)");
    EXPECT_EQ(llm_config_warnings(config), std::vector<std::string>{kClaudeUnpinned});
}

} // namespace
} // namespace quillmark::config
