// Which `semantic_search` settings give an embedding provider, none (with the warning) or an
// error.
#include "llm/build/embedding_provider_build.h"

#include <gtest/gtest.h>

#include "config/support/scoped_env.h"
#include "support/log_capture.h"

namespace quillmark::llm {
namespace {

// Builds embedding providers from settings that start out enabled and name a test-only key
// variable, with each test changing just the fields it is about. Three outcomes are told apart: a
// provider, an ok result holding a null pointer, and an error. The log capture separates the
// silent null of a disabled search from the null that comes with a warning.
constexpr const char* kEmbedKeyVar = "QUILLMARK_TEST_EMBED_KEY";

class BuildEmbeddingProvider : public ::testing::Test {
protected:
    // Clears the key first, so a value in the developer's own environment cannot make a test pass
    // or fail.
    void SetUp() override { m_env.unset(kEmbedKeyVar); }
    config::SemanticSearchConfig settings() const {
        config::SemanticSearchConfig s;
        s.enabled = true;
        s.api_key_env = kEmbedKeyVar;
        return s;
    }
    config::testing::ScopedEnv m_env;
    quillmark::testing::LogCapture m_log;
};

// Opt-in and key are both present, so the disabled flag is the only thing left that can explain
// the null result.
TEST_F(BuildEmbeddingProvider, DisabledGivesNothingSilently) {
    auto s = settings();
    s.enabled = false;
    s.allow_live_provider = true;
    m_env.set(kEmbedKeyVar, "sk-1");
    auto built = build_embedding_provider(s);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(*built, nullptr);
    EXPECT_EQ(m_log.lines(), "");
}

TEST_F(BuildEmbeddingProvider, HostedApiWithoutOptInOrKeyWarnsAndGivesNothing) {
    struct Case {
        bool allow_live;
        const char* key; // nullptr: unset
        const char* error;
    };
    // The first row has a key and lacks only the opt-in, while the others have the opt-in and lack
    // a usable key. A key of blanks counts as missing.
    const Case cases[] = {
        {false, "sk-secret-1", "live embedding provider requires explicit opt-in"},
        {true, nullptr, "live embedding provider requires an API key"},
        {true, " \t ", "live embedding provider requires an API key"},
    };
    for (const auto& c : cases) {
        // One capture serves all rows, so a warning left from the row before would satisfy the
        // checks below.
        m_log.clear();
        if (c.key != nullptr) {
            m_env.set(kEmbedKeyVar, c.key);
        } else {
            m_env.unset(kEmbedKeyVar);
        }
        auto s = settings();
        s.allow_live_provider = c.allow_live;
        auto built = build_embedding_provider(s);
        ASSERT_TRUE(built.ok()) << built.error().message();
        // A missing opt-in or key is not an error: the caller gets ok with a null pointer and must
        // test for it.
        EXPECT_EQ(*built, nullptr);
        EXPECT_TRUE(m_log.contains(kProviderUnavailableWarning)) << m_log.lines();
        EXPECT_TRUE(m_log.contains(c.error)) << m_log.lines();
        EXPECT_FALSE(m_log.contains("sk-secret")) << "the key never reaches the log";
    }
}

TEST_F(BuildEmbeddingProvider, HostedApiWithOptInAndKeyIsBuilt) {
    m_env.set(kEmbedKeyVar, "sk-1");
    auto s = settings();
    s.allow_live_provider = true;
    s.model_id = "m";
    s.dimensions = 8;
    auto built = build_embedding_provider(s);
    ASSERT_TRUE(built.ok()) << built.error().message();
    ASSERT_NE(*built, nullptr);
    EXPECT_EQ((*built)->model_id(), "m");
    EXPECT_EQ((*built)->dimensions(), 8u);
}

TEST_F(BuildEmbeddingProvider, LocalEndpointNeedsNoOptInNorKeyButMustBeLoopback) {
    auto s = settings();
    s.provider = config::SemanticProviderKind::LocalOpenai;
    s.endpoint_url = "http://127.0.0.1:11434/v1";
    auto built = build_embedding_provider(s);
    ASSERT_TRUE(built.ok()) << built.error().message();
    EXPECT_NE(*built, nullptr);

    // Same settings with an address that is not loopback. This is an error rather than a warning
    // with a null result.
    s.endpoint_url = "http://192.0.2.10/v1";
    auto refused = build_embedding_provider(s);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "validate local semantic embedding endpoint");
}

// The endpoint is a loopback name, so the address check passes and the zero dimensions are what
// fails.
TEST_F(BuildEmbeddingProvider, OtherConstructionFailuresAreErrors) {
    auto s = settings();
    s.provider = config::SemanticProviderKind::LocalOpenai;
    s.endpoint_url = "http://localhost:8080";
    s.dimensions = 0;
    auto built = build_embedding_provider(s);
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().message(),
              "build embedding provider: invalid embedding provider configuration: embedding dimensions must be "
              "greater than zero");
}

} // namespace
} // namespace quillmark::llm
