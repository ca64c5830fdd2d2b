// The chat-completions provider against a scripted endpoint on 127.0.0.1: construction checks,
// the request byte for byte, and one table of replies with the answer or LlmError each gives.
#include "llm/remote/openrouter_provider.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "llm/core/llm_prompts.h"
#include "support/fake_http_server.h"

namespace quillmark::llm {
namespace {

using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

// Drives lookup through a scripted local server and checks the request that arrives and the
// LlmResponse or LlmError that comes back. Reply bodies are assembled by chat from a choices array
// and a usage member, and failures are unpacked with llm_error_of. Checks on create, token
// estimates and Retry-After parsing need no server. The last test coordinates three threads to
// cancel a request while it is in flight. This key recurs in the tests: it is expected in the
// Authorization header and must be blanked out when a reply echoes it.
constexpr const char* kKey = "sk-or-secret";

// Everything here is valid and a key is always set, so create accepts the result only for an https
// endpoint or a loopback host. Tests then spoil single fields.
OpenRouterSettings openrouter_settings_for(std::string endpoint) {
    return OpenRouterSettings{.model_id = "anthropic/model",
                              .endpoint_url = std::move(endpoint),
                              .referer = "https://example.test/ref",
                              .title = "Quillmark",
                              .api_key = kKey,
                              .timeout_seconds = 5};
}

// Opts in to live use. A refusal is recorded as a test failure but does not stop the test, so
// callers can receive nullptr.
std::unique_ptr<OpenRouterProvider> make(OpenRouterSettings s) {
    auto built = OpenRouterProvider::create(std::move(s), true);
    EXPECT_TRUE(built.ok()) << built.error().message();
    return built.ok() ? std::move(*built) : nullptr;
}

LlmRequest remote_summary_request() { return LlmRequest{LlmPurpose::Summary, "anthropic/model", "leaf-v1", "Say hi", 512}; }

// A bare member without outer braces, to be pasted into an object by chat. It reads back as input
// 10, cached 4, output 5, total 15 and cost 0.25.
const char* kUsage = R"("usage": {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15,
                      "prompt_tokens_details": {"cached_tokens": 4}, "cost": 0.25})";

// Pastes both arguments in as raw JSON. An empty usage also drops its comma, so the body stays
// valid JSON with the member absent. The reply table expects error columns counted from the start
// of this text, for example column 114 for a prompt_tokens of -1, so changing the id, the model or
// the spacing here shifts them.
std::string chat(const std::string& choices, const std::string& usage = kUsage) {
    return R"({"id": "gen-1", "model": "served/model", "choices": )" + choices + (usage.empty() ? "" : ", " + usage) + "}";
}

TEST(OpenRouterProvider, ConstructionChecksInOrder) {
    struct Case {
        bool live;
        std::optional<std::string> key;
        std::uint64_t timeout;
        std::string endpoint;
        const char* message;
    };
    // Each row keeps the faults that later rows report, so the message shows which check runs
    // first: opt-in, then key, then timeout, then the rule against sending a key over plain http.
    // The first row has all four faults and reports only the opt-in. U+3000 is the ideographic
    // space, so a key is blank under Unicode whitespace and not just ASCII.
    const Case cases[] = {
        {false, std::nullopt, 0, "http://api.example.com", "live LLM provider requires explicit opt-in"},
        {true, std::nullopt, 0, "http://api.example.com", "live OpenRouter provider requires an API key"},
        {true, " \t\u3000", 0, "http://api.example.com", "live OpenRouter provider requires an API key"},
        {true, "k", 0, "http://api.example.com", "invalid LLM provider configuration: OpenRouter timeout_seconds must be greater than zero"},
        {true, "k", 5, "http://api.example.com/v1",
         "invalid LLM provider configuration: an API key is only sent over https, or over http to localhost or a "
         "loopback address"},
    };
    for (const auto& c : cases) {
        auto s = openrouter_settings_for(c.endpoint);
        s.api_key = c.key;
        s.timeout_seconds = c.timeout;
        auto built = OpenRouterProvider::create(std::move(s), c.live);
        ASSERT_FALSE(built.ok()) << c.message;
        EXPECT_EQ(built.error().message(), c.message);
    }
    for (const char* endpoint : {"https://openrouter.ai/api/v1", "http://127.0.0.1:9/v1", "http://localhost/v1"})
        EXPECT_TRUE(OpenRouterProvider::create(openrouter_settings_for(endpoint), true).ok()) << endpoint;
}

TEST(OpenRouterProvider, SendsOneStrictSchemaPostWithItsHeadersInOrder) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{.body = chat(R"([{"message": {"content": "{}"}}])")}; });
    ASSERT_TRUE(server.ok());
    auto s = openrouter_settings_for(server.base_url() + "/api/v1///");
    // An empty title must still be sent as a header with an empty value, not left out.
    s.title = "";
    auto provider = make(std::move(s));
    ASSERT_NE(provider, nullptr);
    auto answer = provider->lookup(remote_summary_request(), {});
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    // The model in the answer is the one the reply names, not the one requested.
    EXPECT_EQ(*answer, (LlmResponse{"served/model", "{}", 10, 4, 5, 15, 0.25}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& req = requests[0];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/api/v1/chat/completions");
    std::vector<std::string> names;
    // Other headers, such as Host, are skipped, so the comparison covers the order of these four
    // and also fails if one is missing or sent twice.
    for (const auto& [name, value] : req.headers)
        if (name == "authorization" || name == "http-referer" || name == "x-openrouter-title" || name == "content-type")
            names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "http-referer", "x-openrouter-title", "content-type"}));
    EXPECT_EQ(req.header("authorization"), "Bearer sk-or-secret");
    EXPECT_EQ(req.header("http-referer"), "https://example.test/ref");
    EXPECT_EQ(req.header("x-openrouter-title"), "");
    EXPECT_EQ(req.header("content-type"), "application/json");
    // The body is compared byte for byte, with keys in alphabetical order. The schema is taken
    // from structured_output_schema instead of being spelled out, so an edit to the schema does
    // not break this test.
    const std::string expected_body =
        R"({"max_tokens":512,"messages":[{"content":"Say hi","role":"user"}],"model":"anthropic/model",)"
        R"("provider":{"require_parameters":true},"response_format":)" +
        base::dump_compact(structured_output_schema(LlmPurpose::Summary)) + R"(,"temperature":0})";
    EXPECT_EQ(req.body, expected_body);
}

TEST(OpenRouterProvider, EstimatesAndModelKeys) {
    auto provider = make(openrouter_settings_for("https://openrouter.ai/api/v1"));
    ASSERT_NE(provider, nullptr);
    LlmRequest r = remote_summary_request();
    r.prompt = "";
    r.max_output_tokens = 800;
    // The estimate is the full output budget plus a prompt share. An empty prompt still adds 1,
    // giving 801, and nine characters add 3, giving 803.
    EXPECT_EQ(provider->estimate_tokens(r), 801u);
    r.prompt = "123456789";
    EXPECT_EQ(provider->estimate_tokens(r), 803u);
    EXPECT_EQ(provider->model_id_for("summary"), "anthropic/model");
    EXPECT_EQ(provider->model_id_for("inferred_edges"), "anthropic/model");
    // Purpose keys are matched by case: "summary" is known, while "Summary", the spelling used in
    // recording fixtures, is not.
    EXPECT_EQ(provider->model_id_for("Summary"), std::nullopt);
    EXPECT_EQ(OpenRouterProvider::request_url("https://h/v1///"), "https://h/v1/chat/completions");
}

// With no variant the row expects success and only text is compared. For an error, status,
// retry_after and code count only when the error is an LlmError::Provider; the loop does not look
// at them for other kinds.
struct Expect {
    std::optional<std::size_t> variant; // none: success
    std::string text;                   // the display text, or the output on success
    bool retryable = false;
    std::optional<std::uint16_t> status = {};
    std::optional<std::uint64_t> retry_after = {};
    std::string code = "";              // compact JSON of the code; "" for none
};

// Turns an error type into its position in LlmError::Variant, so a table row can hold the expected
// kind as a plain number.
template <class V>
std::size_t index_of() {
    return LlmError::Variant(V{}).index();
}

TEST(OpenRouterProvider, RepliesBecomeAnswersOrClassifiedErrors) {
    const std::size_t kProvider = index_of<LlmError::Provider>();
    const std::size_t kInvalid = index_of<LlmError::InvalidResponse>();
    struct Case {
        const char* name;
        CannedReply reply;
        Expect expect;
    };
    // One byte over the limit. Blanks are not a valid reply either, so the expected Http error
    // shows that the size limit is reported and not a parse failure.
    const std::string big(kMaxChatReplyBytes + 1, ' ');
    // An error object inside a 200 is still a Provider error. Its code replaces the status when it
    // is a usable number: 502 gives status 502 and a retry. A string code, or 70000, which does
    // not fit 16 bits, leaves the status at 200 while the code itself is kept. The 302 points at a
    // port where a followed redirect would fail differently. A Retry-After date gives no wait, and
    // an error in any choice outranks content in an earlier one.
    const Case cases[] = {
        {"429 with retry-after",
         {.status = 429, .body = R"({"error": {"code": 429, "message": "slow down"}})", .headers = {{"Retry-After", "30"}}},
         {kProvider, "live OpenRouter returned status 429: slow down", true, 429, 30, "429"}},
        {"503 plain text with a date",
         {.status = 503, .body = "upstream down\n", .content_type = "text/plain",
          .headers = {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
         {kProvider, "live OpenRouter returned status 503: upstream down\n", true, 503}},
        {"400", {.status = 400, .body = "bad"}, {kProvider, "live OpenRouter returned status 400: bad", false, 400}},
        {"408", {.status = 408, .body = "late"}, {kProvider, "live OpenRouter returned status 408: late", true, 408}},
        {"302 is not followed", {.status = 302, .body = "", .headers = {{"Location", "http://127.0.0.1:1/"}}},
         {kProvider, "live OpenRouter returned status 302: ", false, 302}},
        {"error object in a 200, string code", {.body = R"({"error": {"code": "bad_thing", "message": "nope"}})"},
         {kProvider, "live OpenRouter returned status 200: nope", false, 200, {}, R"("bad_thing")"}},
        {"error object in a 200, code 502", {.body = R"({"error": {"code": 502, "message": "upstream"}})"},
         {kProvider, "live OpenRouter returned status 502: upstream", true, 502, {}, "502"}},
        {"first non-blank content", {.body = chat(R"([{"message": {"content": "   "}}, {"message": {"content": "{}"}}])")},
         {std::nullopt, "{}"}},
        {"a choice error wins, code 70000",
         {.body = chat(R"([{"message": {"content": "{}"}}, {"error": {"code": 70000, "message": "cut"}}])")},
         {kProvider, "live OpenRouter returned status 200: cut", false, 200, {}, "70000"}},
        {"no choices", {.body = chat("[]")},
         {kInvalid, "invalid live LLM provider response: response contained no assistant message content", true}},
        {"usage null", {.body = chat(R"([{"message": {"content": "x"}}])", R"("usage": null)")},
         {kInvalid, "invalid live LLM provider response: response missing usage", true}},
        {"usage absent", {.body = chat(R"([{"message": {"content": "x"}}])", "")},
         {kInvalid, "invalid live LLM provider response: response missing usage", true}},
        {"details without cached_tokens",
         {.body = chat(R"([{"message": {"content": "x"}}])",
                       R"("usage": {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2, "prompt_tokens_details": {}})")},
         {kInvalid, "invalid live LLM provider response: missing field `cached_tokens` at line 1 column 185", true}},
        {"negative count",
         {.body = chat(R"([{"message": {"content": "x"}}])",
                       R"("usage": {"prompt_tokens": -1, "completion_tokens": 1, "total_tokens": 2})")},
         {kInvalid, "invalid live LLM provider response: invalid value: integer `-1`, expected u32 at line 1 column 114", true}},
        {"no model", {.body = R"({"choices": []})"},
         {kInvalid, "invalid live LLM provider response: missing field `model` at line 1 column 15", true}},
        {"prose content unchanged", {.body = chat(R"([{"message": {"content": "Just prose."}}])")},
         {std::nullopt, "Just prose."}},
        {"the key echoed back is redacted",
         {.status = 500, .body = R"({"error": {"code": 500, "message": "bad key sk-or-secret", "metadata": {"k": "sk-or-secret"}}})"},
         {kProvider, "live OpenRouter returned status 500: bad key [redacted]", true, 500, {}, "500"}},
        {"a reply over the cap", {.body = big},
         {index_of<LlmError::Http>(), "live OpenRouter HTTP request failed: reply body exceeds 4194304 bytes", true}},
    };
    for (const auto& c : cases) {
        // The handler reads the row by reference, which holds because the server is created and
        // destroyed within one pass of the loop.
        FakeHttpServer server([&](const RecordedRequest&) { return c.reply; });
        ASSERT_TRUE(server.ok());
        auto provider = make(openrouter_settings_for(server.base_url()));
        ASSERT_NE(provider, nullptr);
        auto answer = provider->lookup(remote_summary_request(), {});
        // Success rows end here; the checks below would read an error that does not exist.
        if (!c.expect.variant) {
            ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().message();
            EXPECT_EQ(answer->output_json, c.expect.text) << c.name;
            continue;
        }
        ASSERT_FALSE(answer.ok()) << c.name;
        const LlmError error = llm_error_of(answer.error());
        EXPECT_EQ(error.value.index(), *c.expect.variant) << c.name;
        EXPECT_EQ(error.message(), c.expect.text) << c.name;
        EXPECT_EQ(error.retryable(), c.expect.retryable) << c.name;
        // Null for the other kinds, which carry no status, code or wait time.
        if (const auto* p = error.get<LlmError::Provider>()) {
            EXPECT_EQ(p->status, c.expect.status) << c.name;
            EXPECT_EQ(p->retry_after_seconds, c.expect.retry_after) << c.name;
            // An absent code becomes "", the default in Expect. Comparing the dumped JSON keeps
            // the number 502 apart from the string "502".
            EXPECT_EQ(p->code ? base::dump_compact(*p->code) : "", c.expect.code) << c.name;
            // Only the row that echoes the key sends metadata; the key is blanked inside the
            // nested value too, not just in the message.
            if (p->metadata) { EXPECT_EQ(base::dump_compact(*p->metadata), R"({"k":"[redacted]"})") << c.name; }
        }
    }
}

TEST(OpenRouterProvider, UsageWithoutCostOrDetailsReadsAsZero) {
    FakeHttpServer server([](const RecordedRequest&) {
        // Leaving out prompt_tokens_details altogether is fine and reads as 0 cached tokens,
        // whereas the table above rejects a details object that lacks cached_tokens. A missing
        // cost reads as 0 too.
        return CannedReply{.body = chat(R"([{"message": {"content": "{}"}}])",
                                        R"("usage": {"prompt_tokens": 1, "completion_tokens": 2, "total_tokens": 3})")};
    });
    ASSERT_TRUE(server.ok());
    auto provider = make(openrouter_settings_for(server.base_url()));
    auto answer = provider->lookup(remote_summary_request(), {});
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(answer->cached_input_tokens, 0u);
    EXPECT_EQ(answer->cost_usd, 0.0);
}

TEST(OpenRouterProvider, RetryAfterAcceptsOnlyPlainSeconds) {
    EXPECT_EQ(parse_retry_after("30"), 30u);
    // A single leading plus is accepted; a plus with no digits after it is not.
    EXPECT_EQ(parse_retry_after("+7"), 7u);
    // The largest 64-bit value, 2^64 - 1, still parses. One more, in the list below, gives no
    // value instead of being clamped or wrapping to 0.
    EXPECT_EQ(parse_retry_after("18446744073709551615"), 18446744073709551615ull);
    for (const char* bad : {"", "+", "-1", " 30", "30 ", "18446744073709551616", "Wed, 21 Oct 2015 07:28:00 GMT", "1.5"})
        EXPECT_EQ(parse_retry_after(bad), std::nullopt) << bad;
}

TEST(OpenRouterProvider, AHeaderValueWithAControlByteFailsTheSendWithoutShowingIt) {
    FakeHttpServer server([](const RecordedRequest&) { return CannedReply{.body = "{}"}; });
    ASSERT_TRUE(server.ok());
    // A CR LF would end the header and start another one, so such values must be stopped before
    // sending. The title with a zero byte needs its length given, since a plain literal would end
    // at "a". 0x7F is refused as well, although it lies above the printable range.
    const std::string titles[] = {"a\r\nX-Injected: 1", "a\x01", std::string("a\0b", 3), "a\x7f"};
    for (const auto& title : titles) {
        auto s = openrouter_settings_for(server.base_url());
        s.title = title;
        // Construction accepts these titles; the header value is refused only when lookup builds
        // the request.
        auto provider = make(std::move(s));
        auto answer = provider->lookup(remote_summary_request(), {});
        ASSERT_FALSE(answer.ok());
        const LlmError error = llm_error_of(answer.error());
        // The message names the header but leaves its value out.
        EXPECT_EQ(error.message(), "live OpenRouter HTTP request failed: invalid value for header X-OpenRouter-Title");
        EXPECT_TRUE(error.retryable());
    }
    auto s = openrouter_settings_for(server.base_url());
    s.title = "tab\there";
    (void)make(std::move(s))->lookup(remote_summary_request(), {}); // a tab is legal: the request goes out
    // Counts only the request with the tab, so none of the four refused titles reached the server.
    // That last reply, "{}", is no usable answer, which is why the result of the lookup is
    // discarded.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OpenRouterProvider, AStopRequestAbortsTheExchange) {
    // The mutex guards both flags. They are shared by the server's handler, the stopper thread and
    // the test itself, and the one condition variable serves both waits.
    std::mutex mutex;
    std::condition_variable changed;
    bool received = false;
    bool release = false;
    FakeHttpServer server([&](const RecordedRequest&) {
        std::unique_lock lock(mutex);
        received = true;
        changed.notify_all();
        // Holds the reply back until the test releases it, so lookup cannot finish with an answer
        // before the stop request takes effect.
        changed.wait(lock, [&] { return release; });
        return CannedReply{.body = chat(R"([{"message": {"content": "{}"}}])")};
    });
    ASSERT_TRUE(server.ok());
    auto provider = make(openrouter_settings_for(server.base_url()));
    std::stop_source stop;
    // lookup blocks the test's own thread, so the stop has to come from another one. Waiting for
    // received makes it land in the middle of the exchange, not before the request is sent.
    std::thread stopper([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return received; });
        stop.request_stop();
    });
    auto answer = provider->lookup(remote_summary_request(), stop.get_token());
    stopper.join();
    {
        // Lets the waiting handler finish, and does so before the assertions, because a failed
        // ASSERT returns at once and would leave the handler blocked while the server is
        // destroyed.
        std::lock_guard lock(mutex);
        release = true;
        changed.notify_all();
    }
    ASSERT_FALSE(answer.ok());
    // The exact text tells a cancellation apart from the 5-second timeout, which would also end
    // the call with an error.
    EXPECT_EQ(answer.error().message(), "live OpenRouter HTTP request failed: request cancelled");
}

} // namespace
} // namespace quillmark::llm
