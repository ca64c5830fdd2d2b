// The tracker client against a loopback fake: URLs and encoding, headers and token sources,
// status handling, the findings lookup's refusals, the observation walk, and refused values.
#include "federation/brindlet/brindlet_client.h"
#include "federation/brindlet_from_config.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "federation/brindlet/brindlet_error.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::federation::brindlet {
namespace {

using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

// Drives the tracker client over real HTTP against an in-process server whose handler picks a
// reply from the request target. Most tests build a client here, make one call, then check both
// the returned value or error and the requests the server recorded, since the count and order of
// requests are part of what is promised. The last tests cover token lookup and building a client
// from settings. A failed creation is recorded here and yields a null pointer, which the callers
// dereference without a check.
std::unique_ptr<BrindletClient> client_for(const std::string& base, std::optional<std::string> token = "tk",
                                           std::string actor = "quillmark-mcp") {
    auto made = BrindletClient::create({.base_url = base, .actor = std::move(actor), .token = std::move(token)});
    EXPECT_TRUE(made.ok());
    return made.ok() ? std::move(made).value() : nullptr;
}

// Gives the typed error behind a general one, for its kind, status and body. The tests assert that
// the call failed before they follow this pointer.
const BrindletClientError* client_error(const base::Error& error) { return error.find<BrindletClientError>(); }

TEST(BrindletClient, UrlsEncodeTheirValuesAndLoseEveryTrailingSlash) {
    FakeHttpServer server([](const RecordedRequest& req) {
        // The 404 applies to issue lookups alone, and its body is not JSON: the client has to take
        // the status as "no such issue", a success without a value, and not try to parse the text.
        if (req.target.starts_with("/api/kest/issues/")) return CannedReply{404, "whatever"};
        return CannedReply{200, "{}"};
    });
    // Two slashes are added so that removing just one would show up: the recorded targets below
    // must begin with a single slash.
    auto client = client_for(server.base_url() + "//");
    ASSERT_TRUE(client->entity_associations("py:function:a.b_c").ok());
    auto missing = client->issue_detail("a/b c");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing->has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The colons of the entity id are escaped while its dot and underscore stay as they are.
    EXPECT_EQ(requests[0].target, "/api/entity-associations?entity_id=py%3Afunction%3Aa.b_c");
    // The slash inside the id becomes %2F, so the id remains one path segment, and the space
    // becomes %20, not a plus sign.
    EXPECT_EQ(requests[1].target, "/api/kest/issues/a%2Fb%20c");
    EXPECT_EQ(requests[0].header("accept"), "application/json");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer tk");
    EXPECT_EQ(requests[0].header("x-brindlet-actor"), "quillmark-mcp");
    // Both requests went over one kept-alive connection.
    EXPECT_EQ(server.connections(), 1u);
}

TEST(BrindletClient, ALoopbackTrackerIsReachedPastTheProxyVariables) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{200, "{}"}; });
    // Both spellings are set before the client is created and name a port other than the fake's. A
    // client that obeyed either would send its request there, and the fake would record nothing.
    quillmark::testing::ScopedEnv lower("http_proxy", "http://127.0.0.1:9");
    quillmark::testing::ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:9");
    auto client = client_for(server.base_url());
    auto answer = client->entity_associations("x");
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BrindletClient, ABlankActorAndNoTokenSendNeitherHeader) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{200, "{}"}; });
    // An actor made of spaces counts as no actor, so its header is left out altogether, not sent
    // with an empty value.
    auto client = client_for(server.base_url(), std::nullopt, "  ");
    ASSERT_TRUE(client->entity_associations("x").ok());
    const auto req = server.requests().at(0);
    EXPECT_FALSE(req.header("authorization").has_value());
    EXPECT_FALSE(req.header("x-brindlet-actor").has_value());
}

TEST(BrindletClient, StatusesAndBodiesBecomeTheirVariants) {
    std::string big(5000, 'x');
    // Two x's at offsets 4095 and 4096 give way to the two bytes of one character, so the body
    // stays 5000 bytes long and a cut after 4096 bytes would split that character.
    big.replace(4095, 2, "é"); // a two-byte character across the 4 KiB mark
    FakeHttpServer server([&](const RecordedRequest& req) {
        if (req.target.starts_with("/api/kest/issues/boom")) return CannedReply{500, "boom"};
        if (req.target.starts_with("/api/kest/issues/big")) return CannedReply{502, big};
        // The redirect has a location to follow, yet the caller must get the 302 itself as an
        // error.
        if (req.target.starts_with("/api/kest/issues/moved"))
            return CannedReply{302, "", "text/plain", CannedReply::Shape::Whole, {{"location", "http://example.com/"}}};
        return CannedReply{200, "not json"};
    });
    auto client = client_for(server.base_url());
    auto boom = client->issue_detail("boom");
    ASSERT_FALSE(boom.ok());
    EXPECT_EQ(boom.error().message(), "Brindlet returned HTTP 500: boom");
    EXPECT_EQ(client_error(boom.error())->debug(), "HttpStatus { status: 500, body: \"boom\" }");

    auto clipped = client->issue_detail("big");
    ASSERT_FALSE(clipped.ok());
    const std::string& body = client_error(clipped.error())->body;
    // The cut backs up to a whole character: 4095 bytes are kept, not 4096, and the ellipsis marks
    // that text was dropped.
    EXPECT_EQ(body, std::string(4095, 'x') + "…");

    auto moved = client->issue_detail("moved");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(client_error(moved.error())->status, 302);

    auto garbled = client->entity_associations("x");
    ASSERT_FALSE(garbled.ok());
    // A 200 whose body does not parse is a breach of the contract, a kind apart from a failed
    // request or a bad status.
    EXPECT_EQ(client_error(garbled.error())->kind, BrindletClientError::Kind::Contract);
    EXPECT_TRUE(garbled.error().message().starts_with("invalid Brindlet response: ")) << garbled.error().message();
}

TEST(BrindletClient, AClosedPortIsARequestFailure) {
    // Declared outside the block so that the address outlives the server: its destructor has run
    // before the client connects.
    std::string url;
    {
        FakeHttpServer gone([](const RecordedRequest&) { return CannedReply{}; });
        url = gone.base_url();
    }
    auto client = client_for(url);
    auto answer = client->issue_detail("x");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(client_error(answer.error())->kind, BrindletClientError::Kind::Request);
    // The same prefix serves more than one call; here it is issue_detail that failed.
    EXPECT_TRUE(answer.error().message().starts_with("request Brindlet entity associations: "));
    // The token given by client_for is "tk", and it must not turn up in the error text.
    EXPECT_EQ(answer.error().message().find("tk"), std::string::npos);
}

// One row of the table: the two canned bodies and what should come of them. An empty error means
// the lookup succeeds, and findings_asked tells whether a second request is due; where it is not,
// the findings body stays empty.
struct FindingsCase {
    std::string name;
    std::string files;
    std::string findings;
    std::size_t expect_findings; // when no error
    std::string error;
    bool findings_asked;
};

TEST(BrindletClient, FindingsForFileTable) {
    // The file query matches by prefix, so asking for a.py may also bring a.py.x, and just the
    // exact path counts. When the list is complete without it, the answer is zero findings and no
    // second request. When has_more is set, absence can't be concluded and the lookup fails, with
    // status 0 because the HTTP exchange itself went well.
    const std::vector<FindingsCase> cases = {
        {"exact match among longer paths", R"({"items":[{"file_id":"f1","path":"a.py"},{"file_id":"f2","path":"a.py.x"}]})",
         R"({"items":[["r","m"]]})", 1, "", true},
        {"only longer paths, complete", R"({"items":[{"file_id":"f2","path":"a.py.x"}]})", "", 0, "", false},
        {"no match, cut", R"({"items":[],"has_more":true})", "", 0,
         "Brindlet returned HTTP 0: kest/files truncated before exact path match; cannot conclude no findings", false},
        {"findings cut", R"({"items":[{"file_id":"f1","path":"a.py"}]})", R"({"items":[["r","m"]],"has_more":true})", 0,
         "Brindlet returned HTTP 0: kest/findings truncated; cannot enumerate all findings for file", true},
    };
    for (const auto& c : cases) {
        // Each case has its own server, so the request counts below start from zero.
        FakeHttpServer server([&](const RecordedRequest& req) {
            if (req.target.starts_with("/api/kest/files")) return CannedReply{200, c.files};
            return CannedReply{200, c.findings};
        });
        auto client = client_for(server.base_url());
        auto found = client->findings_for_file("a.py");
        if (c.error.empty()) {
            ASSERT_TRUE(found.ok()) << c.name << ": " << found.error().message();
            EXPECT_EQ(found->size(), c.expect_findings) << c.name;
        } else {
            ASSERT_FALSE(found.ok()) << c.name;
            EXPECT_EQ(found.error().message(), c.error) << c.name;
        }
        const auto requests = server.requests();
        EXPECT_EQ(requests.at(0).target, "/api/kest/files?scan_source=tarnwick&path_prefix=a.py") << c.name;
        EXPECT_EQ(requests.size(), c.findings_asked ? 2u : 1u) << c.name;
        // The second request carries f1, the id of the exact match, and not the path.
        if (c.findings_asked) { EXPECT_EQ(requests.at(1).target, "/api/kest/findings?scan_source=tarnwick&file_id=f1"); }
    }
}

TEST(BrindletClient, TheObservationWalkPagesUntilItFindsOrEnds) {
    FakeHttpServer server([](const RecordedRequest& req) {
        // The wanted item is on the third page. The pages before it hold one item each, yet the
        // offsets run 0, 100, 200: the walk advances by the limit it asked for, not by the items
        // it received. It stops on the match although has_more is still true.
        if (req.target.ends_with("offset=200"))
            return CannedReply{200, R"({"items":[{"observation_id":"want","summary":"s"}],"has_more":true})"};
        return CannedReply{200, R"({"items":[{"observation_id":"other","summary":"s"}],"has_more":true})"};
    });
    auto client = client_for(server.base_url());
    auto found = client->list_observations("want");
    ASSERT_TRUE(found.ok()) << found.error().message();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->observation_id, "want");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/api/kest/observations?limit=100&offset=0");
    EXPECT_EQ(requests[2].target, "/api/kest/observations?limit=100&offset=200");
}

TEST(BrindletClient, AWalkOnEmptyPagesThatClaimMoreIsNoFalseAbsence) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{200, R"({"items":[],"has_more":true})"}; });
    auto client = client_for(server.base_url());
    auto found = client->list_observations("want");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(),
              "Brindlet returned HTTP 0: kest/observations paging did not end; cannot conclude the observation is absent");
    // An empty page that promises more ends the walk at once, with an error instead of an empty
    // answer, so a caller can't mistake it for proof of absence.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(BrindletClient, AWalkThatNeverEndsStopsAfterAThousandPages) {
    FakeHttpServer server([](const RecordedRequest&) {
        return CannedReply{200, R"({"items":[{"observation_id":"other","summary":"s"}],"has_more":true})"};
    });
    auto client = client_for(server.base_url());
    auto found = client->list_observations("want");
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(client_error(found.error())->status, 0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), kObservationPageLimit);
    // Page numbers count from zero, so the thousandth page starts at 999 × 100 = 99900.
    EXPECT_EQ(requests.back().target, "/api/kest/observations?limit=100&offset=99900");
    EXPECT_EQ(server.connections(), 1u);
}

TEST(BrindletClient, AReplyBeyondThirtyTwoMebibytesIsARequestFailure) {
    // Only the length is announced and no body follows: the refusal comes from the headers, and
    // a client that waited for the body would hang until the deadline, which guards only that.
    FakeHttpServer server([](const RecordedRequest&) {
        CannedReply reply{200, ""};
        // One byte above the limit, the smallest length that must be refused.
        reply.content_length = http::kMaxReplyBytes + 1;
        return reply;
    });
    auto made = BrindletClient::create(
        {.base_url = server.base_url(), .actor = "quillmark-mcp", .token = "tk", .timeout = std::chrono::minutes(5)});
    ASSERT_TRUE(made.ok());
    auto answer = (*made)->entity_associations("x");
    ASSERT_FALSE(answer.ok());
    // The number in the message is the limit, 32 × 1024 × 1024 = 33554432, not the announced
    // length, which is one more.
    EXPECT_EQ(answer.error().message(), "request Brindlet entity associations: reply body exceeds 33554432 bytes");
}

TEST(BrindletClient, ATokenOrActorThatWouldSplitAHeaderIsRefusedUnshown) {
    // The explicit length of 7 keeps the NUL and what follows it; built from the literal alone,
    // the string would end after "se". The last pair has a good token, so its refusal can come
    // from the actor alone.
    for (auto [token, actor] : std::vector<std::pair<std::string, std::string>>{
             {"se\ncret", "a"}, {"se\rcret", "a"}, {std::string("se\0cret", 7), "a"}, {"t", "bad\nactor"}}) {
        auto made = BrindletClient::create({.base_url = "http://127.0.0.1:9", .actor = actor, .token = token});
        ASSERT_FALSE(made.ok());
        EXPECT_EQ(client_error(made.error())->kind, BrindletClientError::Kind::Build);
        EXPECT_TRUE(made.error().message().starts_with("build Brindlet HTTP client: "));
        // "cret" is the part the three bad tokens share after their control character, so finding
        // it would mean the message repeats the token.
        EXPECT_EQ(made.error().message().find("cret"), std::string::npos);
    }
}

TEST(BrindletToken, SourcesInOrder) {
    quillmark::testing::TempDir dir;
    const auto token_file = dir.path() / ".kest" / "brindlet" / "federation_token";
    std::filesystem::create_directories(token_file.parent_path());
    quillmark::testing::ScopedEnv api_token("BRINDLET_API_TOKEN", std::nullopt);
    // A variable holding just spaces counts as unset, so the lookup falls through to the file,
    // whose text is trimmed.
    quillmark::testing::ScopedEnv test_token("QM_TEST_TOKEN", "   ");
    quillmark::testing::write_file(token_file, "  t0k\n");
    EXPECT_EQ(find_brindlet_token("QM_TEST_TOKEN", dir.path()), "t0k");
    ::setenv("BRINDLET_API_TOKEN", " spaced ", 1);
    // Unlike the file's text, a value from the environment is returned with its spaces intact;
    // blankness merely decides whether it is used.
    EXPECT_EQ(find_brindlet_token("QM_TEST_TOKEN", dir.path()), " spaced ");
    ::setenv("QM_TEST_TOKEN", "first", 1);
    EXPECT_EQ(find_brindlet_token("QM_TEST_TOKEN", dir.path()), "first");
    ::unsetenv("QM_TEST_TOKEN");
    ::unsetenv("BRINDLET_API_TOKEN");
    quillmark::testing::write_file(token_file, " \n\t");
    EXPECT_FALSE(find_brindlet_token("QM_TEST_TOKEN", dir.path()).has_value());
    // Without a project directory there is no token file to read, and the lookup ends with no
    // token.
    EXPECT_FALSE(find_brindlet_token("QM_TEST_TOKEN", std::nullopt).has_value());
}

TEST(BrindletClientFromConfig, DisabledGivesNoClientAndZeroSecondsOne) {
    config::BrindletConfig settings;
    settings.enabled = false;
    auto none = federation::brindlet_client_from_config(settings, std::nullopt);
    // Being disabled is a success that holds a null pointer, so callers must check the pointer as
    // well as the result.
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, nullptr);
    settings.enabled = true;
    // A timeout of zero must not make creation fail.
    settings.timeout_seconds = 0;
    auto some = federation::brindlet_client_from_config(settings, std::nullopt);
    ASSERT_TRUE(some.ok());
    EXPECT_NE(*some, nullptr);
}

} // namespace
} // namespace quillmark::federation::brindlet
