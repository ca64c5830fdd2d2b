// The HTTP embeddings provider against a scripted endpoint on 127.0.0.1: the request it sends
// byte for byte, and how each kind of reply becomes vectors or an EmbeddingError.
#include "llm/embeddings/http_embedding_provider.h"

#include <gtest/gtest.h>

#include "config/support/scoped_env.h"
#include "support/fake_http_server.h"

namespace quillmark::llm {
namespace {

using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

// Sends embed calls to a scripted local server and checks both ends: the request the server
// recorded and the result the caller got. A handler lambda returns a CannedReply, settings_for
// points the provider at the server's base_url, make builds it, and embed runs the exchange. Good
// replies are compared as vectors, while failures go through embedding_error_of to reach the typed
// error with its variant and retry flag. The settings ask for 2 dimensions, so a scripted vector
// must hold two numbers to be accepted. Construction rules are checked on create alone, without a
// server.
HttpEmbeddingSettings settings_for(std::string endpoint, std::optional<std::string> key = std::nullopt) {
    return HttpEmbeddingSettings{.model_id = "embed-small",
                                 .endpoint_url = std::move(endpoint),
                                 .api_key = std::move(key),
                                 .dimensions = 2,
                                 .timeout_seconds = 5};
}

// Passes true for the live opt-in, without which create refuses. A failed build is recorded with
// EXPECT, because ASSERT macros cannot be used in a function that returns a value; the caller then
// gets nullptr and has to test for it before use.
std::unique_ptr<HttpEmbeddingProvider> make(HttpEmbeddingSettings s) {
    auto built = HttpEmbeddingProvider::create(std::move(s), true);
    EXPECT_TRUE(built.ok()) << built.error().message();
    return built.ok() ? std::move(*built) : nullptr;
}

// Finds an alternative's index by default-constructing it inside the Variant, so the tables stay
// right if the alternatives are reordered. V must be default-constructible.
template <class V>
std::size_t variant_of() {
    return EmbeddingError::Variant(V{}).index();
}

// Gives nullptr both for a success and for an error that holds no EmbeddingError, so one ASSERT_NE
// covers both. The pointer refers into r and is valid only while r lives.
const EmbeddingError* embedding_error_of(const base::Result<std::vector<Vector>>& r) {
    return r.ok() ? nullptr : r.error().find<EmbeddingError>();
}

TEST(HttpEmbeddingProvider, SendsOnePostWithJsonBodyAndBearerKey) {
    FakeHttpServer server([](const RecordedRequest&) {
        return CannedReply{.body = quillmark::testing::embeddings_reply_json({{1, 2}, {3, 4}})};
    });
    ASSERT_TRUE(server.ok());
    // The three trailing slashes must collapse into one separator: "/v1///" has to arrive as
    // "/v1/embeddings".
    auto provider = make(settings_for(server.base_url() + "/v1///", "sk-test"));
    ASSERT_NE(provider, nullptr);
    std::vector<std::string> texts{"alpha", "beta"};
    auto vectors = provider->embed(texts);
    ASSERT_TRUE(vectors.ok()) << vectors.error().message();
    EXPECT_EQ(*vectors, (std::vector<Vector>{{1, 2}, {3, 4}}));

    auto requests = server.requests();
    // Both texts travel in a single request; one request per text, or a resend, would make this
    // count 2.
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/v1/embeddings");
    // Compared as text rather than as parsed JSON, so key order and the lack of spaces are part of
    // the check.
    EXPECT_EQ(req.body, R"({"input":["alpha","beta"],"model":"embed-small"})");
    EXPECT_EQ(req.header("content-type"), "application/json");
    EXPECT_EQ(req.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(req.header("content-length"), std::to_string(req.body.size()));
    // The 26 characters end just after "HTTP/1", which leaves the minor version open.
    EXPECT_EQ(req.raw.substr(0, 26), "POST /v1/embeddings HTTP/1");
    // The body must follow the blank line directly and end the request, which rules out chunked
    // framing around it.
    EXPECT_TRUE(req.raw.ends_with("\r\n\r\n" + req.body));
}

TEST(HttpEmbeddingProvider, TrailingSlashesGiveTheSameUrlAndBlankKeysAreDropped) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{.body = quillmark::testing::embeddings_reply_json({{0, 0}})}; });
    ASSERT_TRUE(server.ok());
    for (const char* suffix : {"", "/", "///"}) {
        // A key made only of a space and a tab counts as no key: has_api_key is false and no
        // Authorization header goes out, rather than a "Bearer" with nothing after it.
        auto provider = make(settings_for(server.base_url() + suffix, " \t"));
        ASSERT_NE(provider, nullptr);
        EXPECT_FALSE(provider->has_api_key());
        std::vector<std::string> texts{"x"};
        ASSERT_TRUE(provider->embed(texts).ok()) << suffix;
    }
    for (const auto& req : server.requests()) {
        EXPECT_EQ(req.target, "/embeddings");
        EXPECT_FALSE(req.header("authorization").has_value());
    }
    // Only the slashes at the end are trimmed; the pair after the scheme stays.
    EXPECT_EQ(HttpEmbeddingProvider::request_url("https://h/v1//"), "https://h/v1/embeddings");
}

TEST(HttpEmbeddingProvider, LoopbackEndpointsBypassTheProxy) {
    config::testing::ScopedEnv env;
    // Both spellings of each variable are set, so whichever one the HTTP client reads would lead
    // to a dead proxy and make embed fail.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.set(name, "http://127.0.0.1:1"); // nothing listens there
    env.unset("no_proxy");
    env.unset("NO_PROXY");
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{.body = quillmark::testing::embeddings_reply_json({{0, 0}})}; });
    ASSERT_TRUE(server.ok());
    auto provider = make(settings_for(server.base_url()));
    std::vector<std::string> texts{"x"};
    auto vectors = provider->embed(texts);
    ASSERT_TRUE(vectors.ok()) << vectors.error().message();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpEmbeddingProvider, EmptyInputSendsNothing) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{}; });
    ASSERT_TRUE(server.ok());
    auto provider = make(settings_for(server.base_url()));
    // No texts is a success with no vectors, settled without contacting the server.
    auto vectors = provider->embed({});
    ASSERT_TRUE(vectors.ok());
    EXPECT_TRUE(vectors->empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpEmbeddingProvider, StatusAndBodyFailures) {
    // Longer than the 500 bytes of body that an error message keeps, so the 503 row shows the cut;
    // nothing is appended to mark it.
    const std::string long_body(800, 'e');
    const std::size_t kHttp = variant_of<EmbeddingError::Http>();
    const std::size_t kProvider = variant_of<EmbeddingError::Provider>();
    const std::size_t kInvalid = variant_of<EmbeddingError::InvalidResponse>();
    // An empty message means the exact text is not compared, only the variant and the retry flag.
    struct Case {
        CannedReply reply;
        std::size_t variant;
        bool retryable;
        std::string message;
    };
    // Statuses 503 and 429 may be retried, 404 and 400 may not. The byte 0xFF is not valid UTF-8
    // and comes out as U+FFFD, the bytes EF BF BD. A body that is not JSON is retryable, but
    // well-formed JSON with the wrong number of vectors or the wrong vector length is not. The
    // Truncated row carries a body that would otherwise succeed, so its failure comes from the
    // transfer alone.
    const Case cases[] = {
        {{.status = 503, .body = long_body}, kProvider, true,
         "live embedding provider returned status 503: " + long_body.substr(0, 500)},
        {{.status = 429, .body = "slow down"}, kProvider, true, "live embedding provider returned status 429: slow down"},
        {{.status = 404, .body = "no"}, kProvider, false, "live embedding provider returned status 404: no"},
        {{.status = 400, .body = "bad\xff"}, kProvider, false,
         "live embedding provider returned status 400: bad\xEF\xBF\xBD"},
        {{.status = 200, .body = "not json"}, kInvalid, true, ""},
        {{.status = 200, .body = quillmark::testing::embeddings_reply_json({{1, 2}})}, kInvalid, false,
         "invalid live embedding response: response returned 1 embeddings for 2 inputs"},
        {{.status = 200, .body = quillmark::testing::embeddings_reply_json({{1, 2}, {3}})}, kInvalid, false,
         "invalid live embedding response: embedding has 1 dims, expected 2"},
        {{.status = 200, .body = quillmark::testing::embeddings_reply_json({{1, 2}, {3, 4}}), .shape = CannedReply::Shape::Truncated},
         kHttp, true, ""},
        {{.shape = CannedReply::Shape::CloseSilently}, kHttp, true, ""},
    };
    for (const auto& c : cases) {
        FakeHttpServer server([&](const RecordedRequest&) { return c.reply; });
        ASSERT_TRUE(server.ok());
        auto provider = make(settings_for(server.base_url()));
        // Two inputs are what make the reply with a single vector fail as "1 embeddings for 2
        // inputs".
        std::vector<std::string> texts{"a", "b"};
        auto vectors = provider->embed(texts);
        const auto* e = embedding_error_of(vectors);
        ASSERT_NE(e, nullptr) << c.reply.status << " " << c.reply.body.substr(0, 40);
        EXPECT_EQ(e->retryable(), c.retryable) << e->message();
        EXPECT_EQ(e->value.index(), c.variant) << e->message();
        // The rest of a transport error's text is left open; only the provider's own prefix is
        // fixed.
        if (c.variant == kHttp) {
            EXPECT_TRUE(vectors.error().message().starts_with("live embedding HTTP request failed: "));
        }
        if (!c.message.empty()) {
            EXPECT_EQ(vectors.error().message(), c.message);
        }
    }
}

TEST(HttpEmbeddingProvider, UnreachableOrUnparsableEndpointIsRetryableHttpError) {
    // A port that was just free: nothing listens there any more.
    std::string dead_url;
    {
        // The server lives only inside this block, so its address outlives it in dead_url.
        FakeHttpServer server([](const RecordedRequest&) { return CannedReply{}; });
        dead_url = server.base_url();
    }
    // make expects all three URLs to pass construction, so a malformed URL or a foreign scheme
    // shows up only when embed runs, as an Http error and not as a configuration error.
    for (const std::string& url : {dead_url, std::string("not a url"), std::string("ftp://127.0.0.1/x")}) {
        auto provider = make(settings_for(url));
        std::vector<std::string> texts{"a"};
        auto vectors = provider->embed(texts);
        const auto* e = embedding_error_of(vectors);
        ASSERT_NE(e, nullptr) << url;
        EXPECT_TRUE(e->is<EmbeddingError::Http>()) << e->message();
        EXPECT_TRUE(e->retryable());
    }
}

TEST(HttpEmbeddingProvider, TimeOutCoversTheWholeRequest) {
    FakeHttpServer server([](const RecordedRequest&) {
        // The handler sleeps 1.5 seconds against a limit of 1 second. The connection is already
        // made and the request received by then, so a limit on connecting alone would not end the
        // call.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return CannedReply{.body = quillmark::testing::embeddings_reply_json({{0, 0}})};
    });
    ASSERT_TRUE(server.ok());
    auto s = settings_for(server.base_url());
    s.timeout_seconds = 1;
    auto provider = make(s);
    std::vector<std::string> texts{"a"};
    auto vectors = provider->embed(texts);
    const auto* e = embedding_error_of(vectors);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->is<EmbeddingError::Http>());
    EXPECT_TRUE(e->retryable());
}

TEST(HttpEmbeddingProvider, ConstructionChecksInOrder) {
    struct Case {
        HttpEmbeddingSettings settings;
        bool live;
        const char* message;
    };
    // Starts from settings that are valid, with https and no key, so a row is wrong only in the
    // fields its lambda changes.
    auto with = [](auto change) {
        HttpEmbeddingSettings s = settings_for("https://api.example/v1");
        change(s);
        return s;
    };
    // Rows with two faults pin the order by which message wins: the missing opt-in is reported
    // before the blank model_id, and zero dimensions before the zero timeout.
    const Case cases[] = {
        {with([](auto& s) { s.model_id = "  "; }), false, "live embedding provider requires explicit opt-in"},
        {with([](auto& s) { s.model_id = "  "; }), true,
         "invalid embedding provider configuration: embedding model_id must not be blank"},
        {with([](auto& s) { s.dimensions = 0; s.timeout_seconds = 0; }), true,
         "invalid embedding provider configuration: embedding dimensions must be greater than zero"},
        {with([](auto& s) { s.timeout_seconds = 0; }), true,
         "invalid embedding provider configuration: embedding timeout_seconds must be greater than zero"},
        {with([](auto& s) { s.endpoint_url = "http://api.example/v1"; s.api_key = "sk"; }), true,
         "invalid embedding provider configuration: an API key is only sent over https, or over http to localhost "
         "or a loopback address"},
    };
    for (const auto& c : cases) {
        auto built = HttpEmbeddingProvider::create(c.settings, c.live);
        ASSERT_FALSE(built.ok()) << c.message;
        EXPECT_EQ(built.error().message(), c.message);
        EXPECT_NE(built.error().find<EmbeddingError>(), nullptr);
    }
    for (const char* url : {"http://127.0.0.2:9/v1", "http://localhost/v1", "https://api.example/v1", "http://[::1]/"}) {
        auto s = settings_for(url, "sk");
        auto built = HttpEmbeddingProvider::create(s, true);
        ASSERT_TRUE(built.ok()) << url << ": " << built.error().message();
        EXPECT_EQ((*built)->name(), "api");
        EXPECT_EQ((*built)->model_id(), "embed-small");
        EXPECT_EQ((*built)->dimensions(), 2u);
    }
}

} // namespace
} // namespace quillmark::llm
