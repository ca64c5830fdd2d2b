// Which provider serve builds for each LLM posture, and the errors that stop serve.
#include "llm/build/llm_provider_build.h"

#include <gtest/gtest.h>

#include "config/support/scoped_env.h"
#include "llm/core/traffic_log.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::llm {
namespace {

using config::LlmProviderKind;
// Builds LLM providers from a config whose defaults succeed offline, then breaks one setting at a
// time to see which error stops serve. Each test goes through llm to make the config and build to
// work out the live state and construct the provider. A provider that is switched off gives an ok
// result with a null pointer, whereas one that is switched on but cannot be constructed gives an
// error chain, outermost message first.
constexpr const char* kOpenRouterKeyVar = "QUILLMARK_TEST_OPENROUTER_KEY";

class BuildLlmProvider : public ::testing::Test {
protected:
    // QUILLMARK_LLM_LIVE can turn a provider live against the config, so a value inherited from
    // the shell would upset the rows that expect none.
    void SetUp() override {
        m_env.unset("QUILLMARK_LLM_LIVE");
        m_env.unset(kOpenRouterKeyVar);
    }
    config::LlmConfig llm(bool enabled, LlmProviderKind kind, bool live) const {
        config::LlmConfig c;
        c.enabled = enabled;
        c.provider = kind;
        c.allow_live_provider = live;
        c.openrouter.api_key_env = kOpenRouterKeyVar;
        // A loopback address, because a key is refused over plain http to other hosts.
        c.openrouter.endpoint_url = "http://127.0.0.1:9/v1";
        // Any program on PATH will do: building a command-line provider never runs it.
        c.codex_cli.executable = "sh";
        c.claude_cli.executable = "sh";
        return c;
    }
    // The live state is read once, as serve does, then the provider is built from it.
    base::Result<SharedLlmProvider> build(const config::LlmConfig& c) const {
        // An error from the live state leaves build here, so callers see it in the same result as
        // a construction error.
        const config::LlmLiveState state = QM_TRY(config::llm_live_status(c));
        return build_llm_provider(c, state, m_root.path());
    }
    config::testing::ScopedEnv m_env;
    quillmark::testing::LogCapture m_log;
    quillmark::testing::TempDir m_root;
};

TEST_F(BuildLlmProvider, PostureTable) {
    // Set for the whole table, so an OpenRouter row without a provider is explained by its flags
    // and not by a missing key.
    m_env.set(kOpenRouterKeyVar, "sk-1");
    struct Case {
        bool enabled;
        LlmProviderKind kind;
        bool live;
        const char* built; // nullptr: none
    };
    // Disabled wins over live, even for Recording. When enabled, the OpenRouter and command-line
    // kinds also need live, while Recording is built either way.
    const Case cases[] = {
        {false, LlmProviderKind::OpenRouter, true, nullptr},
        {false, LlmProviderKind::Recording, true, nullptr},
        {true, LlmProviderKind::OpenRouter, false, nullptr},
        {true, LlmProviderKind::OpenRouter, true, "openrouter"},
        {true, LlmProviderKind::CodexCli, false, nullptr},
        {true, LlmProviderKind::ClaudeCli, false, nullptr},
        {true, LlmProviderKind::CodexCli, true, "codex_cli"},
        {true, LlmProviderKind::ClaudeCli, true, "claude_cli"},
        {true, LlmProviderKind::Recording, false, "recording"},
        {true, LlmProviderKind::Recording, true, "recording"},
    };
    for (const auto& c : cases) {
        auto built = build(llm(c.enabled, c.kind, c.live));
        ASSERT_TRUE(built.ok()) << built.error().message();
        if (c.built == nullptr) {
            EXPECT_EQ(*built, nullptr);
            continue;
        }
        ASSERT_NE(*built, nullptr);
        EXPECT_EQ((*built)->name(), c.built);
        // The name checked above is that of the chosen kind, yet the object is the traffic logger
        // around it, so the wrapper passes the inner name on. The cast gives null if a provider is
        // returned unwrapped.
        const auto* wrapper = dynamic_cast<const TrafficLoggingProvider*>(built->get());
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(wrapper->log_path(), m_root.path() / ".kest" / "quillmark" / "diagnostics" / "llm-traffic.jsonl");
        EXPECT_EQ(wrapper->max_bytes(), kTrafficLogMaxBytes);
    }
    // Checked once after all rows: a posture without a provider logs nothing, unlike the embedding
    // provider's missing opt-in or key.
    EXPECT_EQ(m_log.lines(), "");
    // Set only after the table, since it makes OpenRouter live although the config says false,
    // which would break the rows above that expect none.
    m_env.set("QUILLMARK_LLM_LIVE", "1");
    auto by_env = build(llm(true, LlmProviderKind::OpenRouter, false));
    ASSERT_TRUE(by_env.ok());
    EXPECT_NE(*by_env, nullptr);
}

TEST_F(BuildLlmProvider, OpenRouterFailuresStopServe) {
    // SetUp has removed the key and the endpoint is acceptable, so the missing key is the only
    // cause.
    auto missing = build(llm(true, LlmProviderKind::OpenRouter, true));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().chain(),
              std::vector<std::string>{"live OpenRouter provider selected but API key env var QUILLMARK_TEST_OPENROUTER_KEY is missing"});
    m_env.set(kOpenRouterKeyVar, "sk-1");
    auto c = llm(true, LlmProviderKind::OpenRouter, true);
    // The key is now present, which lets the build get as far as the endpoint: plain http to a
    // host that is not loopback is refused.
    c.openrouter.endpoint_url = "http://api.example.com/v1";
    auto clear = build(c);
    ASSERT_FALSE(clear.ok());
    EXPECT_EQ(clear.error().chain(),
              (std::vector<std::string>{"build OpenRouter LLM provider",
                                        "invalid LLM provider configuration: an API key is only sent over https, or "
                                        "over http to localhost or a loopback address"}));
}

TEST_F(BuildLlmProvider, CommandLineFailuresStopServe) {
    auto codex = llm(true, LlmProviderKind::CodexCli, true);
    // The program is looked up on PATH while the provider is built, so a wrong name shows up at
    // start and not at the first request.
    codex.codex_cli.executable = "no-such-codex";
    auto missing = build(codex);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().chain(),
              (std::vector<std::string>{"build Codex CLI LLM provider",
                                        "LLM CLI invocation failed: Codex CLI executable no-such-codex not "
                                        "resolvable: program not found on PATH"}));
    auto claude = llm(true, LlmProviderKind::ClaudeCli, true);
    // The executable is still sh, which resolves, so the timeout of zero is what fails.
    claude.claude_cli.timeout_seconds = 0;
    auto zero = build(claude);
    ASSERT_FALSE(zero.ok());
    EXPECT_EQ(zero.error().chain(),
              (std::vector<std::string>{"build Claude CLI LLM provider",
                                        "LLM CLI invocation failed: Claude CLI timeout_seconds must be greater than "
                                        "zero"}));
}

TEST_F(BuildLlmProvider, RecordingFixturePathsJoinTheRoot) {
    auto c = llm(true, LlmProviderKind::Recording, false);
    c.recording_fixture_path = "fx.json";
    auto missing = build(c);
    ASSERT_FALSE(missing.ok());
    // The relative name fx.json is looked up under the root passed to build, not under the working
    // directory.
    EXPECT_EQ(missing.error().message(), "read RecordingProvider fixture " + (m_root.path() / "fx.json").string());
    quillmark::testing::write_file(m_root / "fx.json", "[]");
    // The absolute path is used as it is, without the root put in front again. An empty JSON array
    // is enough for the provider to be built.
    c.recording_fixture_path = (m_root / "fx.json").string();
    auto built = build(c);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_NE(*built, nullptr);
}

} // namespace
} // namespace quillmark::llm
