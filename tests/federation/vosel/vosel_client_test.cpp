// The `vosel` client: answer shapes, the two drift warnings, URLs, and failures as no hints.
#include "federation/vosel/vosel_client.h"

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "federation/http/http_exchange.h"
#include "vosel_fake.h"

namespace quillmark::federation::vosel {
namespace {

// Checks how vosel answers become rename pairs, how the request URL is built and what a caller
// sees when the service fails. The table hands bodies straight to renames_from_body and reads its
// warnings through a captured string. The later tests run the client against a FakeVosel on a
// loopback port, so no outside service is needed. For an unreachable server they start a fake,
// keep its port number and let the fake end before connecting.
struct BodyCase {
    std::string body;
    std::size_t renames;
    std::string warning; // a piece of the one warning expected, or empty for none
};

TEST(VoselRenamesFromBody, Table) {
    // A warning is due only when a non-empty array yields no pair at all. The first body has three
    // rows, of which the empty old_path and the bare 3 are dropped, but one pair remains and so
    // the log must stay empty.
    const std::vector<BodyCase> cases = {
        {R"([{"old_path":"a.py","new_path":"b.py"},{"old_path":"","new_path":"c.py"},3])", 1, ""},
        {"[]", 0, ""},
        {R"([{"from":"a.py","to":"b.py"},{"src":"x"}])", 0,
         "vosel GET /git/renames had 2 row(s) but yielded 0 rename pairs — likely a producer key rename of "
         "old_path/new_path; SEI rename hints silently dropped"},
        {R"({"renames":[]})", 0,
         "vosel GET /git/renames returned a JSON object, not an array — likely a wire-shape change; no rename hints "
         "carried (renamed-with-edit entities may re-mint under new SEIs)"},
        {"\"text\"", 0, ""},
        {"not json", 0, ""},
    };
    for (const auto& c : cases) {
        std::string sink;
        base::log::capture_for_tests(&sink, base::log::Filter::info());
        const auto renames = renames_from_body(c.body);
        // The capture is ended before sink goes out of scope, because the logger was given its
        // address.
        base::log::capture_for_tests(nullptr, base::log::Filter::info());
        EXPECT_EQ(renames.size(), c.renames) << c.body;
        if (c.warning.empty()) {
            EXPECT_TRUE(sink.empty()) << c.body << ": " << sink;
            continue;
        }
        EXPECT_NE(sink.find(c.warning), std::string::npos) << sink;
        EXPECT_NE(sink.find("quillmark::sei_git"), std::string::npos) << sink;
    }
}

TEST(VoselRenamesUrl, BaseTrimmedAndRevisionKeptOrEncoded) {
    EXPECT_EQ(renames_url("http://h:1///", "abc123"), "http://h:1/git/renames?rev_range=abc123..HEAD");
    EXPECT_EQ(renames_url("http://h:1", "a&b#c"), "http://h:1/git/renames?rev_range=a%26b%23c..HEAD");
}

TEST(VoselClient, HealthAndRenamesAgainstAFake) {
    testing::FakeVosel api({{"/health", {204, ""}},
                            {"/git/renames?rev_range=c1..HEAD", {200, R"([{"old_path":"a.py","new_path":"b.py"}])"}},
                            {"/git/renames?rev_range=c2..HEAD", {500, "[]"}}});
    // The extra slash must be trimmed: the fake matches targets exactly and would answer
    // "//health" with 404.
    EXPECT_TRUE(is_healthy(api.url() + "/"));
    EXPECT_EQ(fetch_file_renames(api.url(), "c1").size(), 1u);
    EXPECT_TRUE(fetch_file_renames(api.url(), "c2").empty());
    EXPECT_TRUE(fetch_file_renames(api.url(), "").empty());
    testing::FakeVosel sick({{"/health", {503, ""}}});
    EXPECT_FALSE(is_healthy(sick.url()));
}

TEST(VoselClient, UnreachableOrForeignSchemeIsUnhealthy) {
    // The fake closes its listener at the end of the inner block, so nothing listens on the port
    // by the time the client tries it.
    int port = 0;
    { testing::FakeVosel gone({}); port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1)); }
    EXPECT_FALSE(is_healthy("http://127.0.0.1:" + std::to_string(port)));
    EXPECT_FALSE(is_healthy("file:///etc"));
    EXPECT_FALSE(is_healthy("not a url"));
}

// The failed exchange stays below the request that made it, typed.
TEST(VoselClient, AFailedGetKeepsTheExchangeFailureAsItsCause) {
    int port = 0;
    { testing::FakeVosel gone({}); port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1)); }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/health";
    auto answer = http_get(url);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "GET " + url);
    // Two links are expected, the "GET ..." context outside and the exchange failure beneath it,
    // which find reaches by type.
    EXPECT_EQ(answer.error().chain().size(), 2u);
    EXPECT_NE(answer.error().find<http::ExchangeFailure>(), nullptr);
}

} // namespace
} // namespace quillmark::federation::vosel
