// Where a provider posts: the URL checks and the causes they keep.
#include "llm/remote/endpoint_url.h"

#include <gtest/gtest.h>

#include "base/url/url.h"

namespace quillmark::llm {
namespace {

TEST(PostTarget, LoopbackHostsGoDirectAndOthersThroughTheProxy) {
    auto local = post_target("http://localhost:11434/v1/", "embeddings");
    ASSERT_TRUE(local.ok());
    EXPECT_EQ(local->url, "http://localhost:11434/v1/embeddings");
    EXPECT_TRUE(local->direct);
    auto remote = post_target("https://openrouter.ai/api/v1", "chat/completions");
    ASSERT_TRUE(remote.ok());
    EXPECT_FALSE(remote->direct);
}

// The parser's typed error stays below "invalid request URL"; one line of both is the text the
// providers report.
TEST(PostTarget, AnUnparsableUrlKeepsItsParseErrorAsTheCause) {
    auto bad = post_target("http://[::1", "v1");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "invalid request URL");
    const auto* why = bad.error().find<base::UrlParseError>();
    ASSERT_NE(why, nullptr);
    EXPECT_EQ(bad.error().joined(), "invalid request URL: " + why->description);

    auto foreign = post_target("ftp://example.com", "v1");
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message(), "unsupported URL scheme ftp");
}

} // namespace
} // namespace quillmark::llm
