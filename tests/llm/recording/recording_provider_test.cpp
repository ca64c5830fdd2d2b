// The recorded-fixture provider: the strict fixture format, exact matching, and the error
// texts, kinds and retry rule of LlmError.
#include "llm/recording/recording_provider.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::llm {
namespace {

// Parses recorded request and response pairs, hands them to a RecordingProvider and checks which
// response a lookup returns, with no network involved. Text goes through parse_recordings, or
// through load_recordings when it comes from disk, and the parsed list is then moved into the
// provider. A lookup compares the whole request, and a miss is an LlmError. This fixture repeats
// one request with two different responses, so the answer shows which entry was picked. The last
// test covers LlmError by itself, including kinds that a recording never produces.
constexpr const char* kFixture = R"([
  {"request": {"purpose": "Summary", "model_id": "m", "prompt_id": "leaf-v1", "prompt": "p", "max_output_tokens": 512},
   "response": {"model_id": "m-served", "output_json": "{}", "input_tokens": 1, "output_tokens": 2,
                "total_tokens": 3, "cost_usd": 0.5, "unknown": true}},
  {"request": {"purpose": "Summary", "model_id": "m", "prompt_id": "leaf-v1", "prompt": "p", "max_output_tokens": 512},
   "response": {"model_id": "second", "output_json": "{}", "input_tokens": 0, "cached_input_tokens": 7,
                "output_tokens": 0, "total_tokens": 0, "cost_usd": 1}}
])";

// Equals the request of both kFixture entries field by field, so changing any one field of a copy
// turns the hit into a miss.
LlmRequest recorded_summary_request() { return LlmRequest{LlmPurpose::Summary, "m", "leaf-v1", "p", 512}; }

TEST(RecordingProvider, FirstExactMatchWinsAndAnythingElseIsMissing) {
    auto recordings = parse_recordings(kFixture);
    ASSERT_TRUE(recordings.ok()) << recordings.error().message();
    // The parser keeps both entries although their requests are equal; choosing between them is
    // left to lookup. The "unknown" member in the first response is ignored.
    ASSERT_EQ(recordings->size(), 2u);
    EXPECT_EQ((*recordings)[1].response.cached_input_tokens, 7u);
    // The list is moved away here, so checks on the parsed entries have to come before this line.
    RecordingProvider provider(std::move(*recordings));

    auto hit = provider.lookup(recorded_summary_request(), {});
    ASSERT_TRUE(hit.ok());
    // The fourth value is the 0 for cached_input_tokens, which the first entry leaves out: input
    // 1, cached 0, output 2, total 3.
    EXPECT_EQ(*hit, (LlmResponse{"m-served", "{}", 1, 0, 2, 3, 0.5}));

    // Each copy differs from the recorded request in one field. The added space shows that the
    // prompt is not trimmed before comparing.
    LlmRequest budget = recorded_summary_request();
    budget.max_output_tokens = 256;
    LlmRequest purpose = recorded_summary_request();
    purpose.purpose = LlmPurpose::InferredEdges;
    LlmRequest spaced = recorded_summary_request();
    spaced.prompt += " ";
    for (const auto& request : {budget, purpose, spaced}) {
        auto miss = provider.lookup(request, {});
        ASSERT_FALSE(miss.ok());
        const LlmError error = llm_error_of(miss.error());
        // The text names only the prompt id and the model, which none of the copies changes, so it
        // is the same for all of them.
        EXPECT_EQ(error.message(), "recording fixture has no response for prompt leaf-v1 on model m");
        EXPECT_EQ(error.kind(), "missing_recording");
        EXPECT_FALSE(error.retryable());
    }
    EXPECT_EQ(provider.estimate_tokens(recorded_summary_request()), 0u);
    EXPECT_EQ(provider.model_id_for("summary"), std::nullopt);
}

TEST(RecordingProvider, FixtureFaultsNameTheMemberLineAndColumn) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point at the last character read: column 34 is the closing quote of
    // "summary", column 45 the closing quote of the repeated key. 4294967296 is 2^32, one more
    // than a u32 can hold, and is refused rather than wrapped.
    const Case cases[] = {
        {R"([{"request": {"purpose": "Summary", "model_id": "m", "prompt_id": "x", "prompt": "p", "max_output_tokens": 1},
 "response": {"model_id": "m", "output_json": "{}", "input_tokens": 1, "output_tokens": 2, "total_tokens": 3}}])",
         "missing field `cost_usd` at line 2 column 109"},
        {R"([{"request": {"purpose": "summary"}}])",
         "unknown variant `summary`, expected `Summary` or `InferredEdges` at line 1 column 34"},
        {R"([{"request": 1}])", "invalid type: integer `1`, expected struct LlmRequest at line 1 column 14"},
        {R"([{"request": {"purpose": "Summary", "purpose": "Summary"}}])", "duplicate field `purpose` at line 1 column 45"},
        {R"([{"request": {"max_output_tokens": 4294967296}}])",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 45"},
        {R"([7])", "invalid type: integer `7`, expected struct Recording at line 1 column 2"},
        {R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
    };
    for (const auto& c : cases) {
        auto r = parse_recordings(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().message(), c.message) << c.text;
    }
    // An empty array is a valid fixture with no recordings, unlike the object above.
    auto empty = parse_recordings("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(RecordingProvider, LoadNamesTheFixtureInItsContext) {
    quillmark::testing::TempDir dir;
    auto missing = load_recordings(dir / "fx.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "read RecordingProvider fixture " + (dir / "fx.json").string());
    // The path sits in the outer message and the system's reason is kept as a separate cause below
    // it.
    ASSERT_EQ(missing.error().chain().size(), 2u);
    EXPECT_EQ(missing.error().chain()[1], "No such file or directory (os error 2)");

    // The file can be read but is cut off, so the context says "parse" where the missing file gave
    // "read".
    quillmark::testing::write_file(dir / "bad.json", "[1");
    auto bad = load_recordings(dir / "bad.json");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "parse RecordingProvider fixture " + (dir / "bad.json").string());
}

// A FIFO or a directory at the fixture path fails at once instead of blocking serve's start-up.
TEST(RecordingProvider, AFifoOrDirectoryAsTheFixtureFailsAtOnce) {
    quillmark::testing::TempDir dir;
    // Nothing opens the FIFO for writing, so an ordinary blocking open for reading would wait
    // forever and hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "dir.json");
    for (const char* name : {"fifo.json", "dir.json"}) {
        auto loaded = load_recordings(dir / name);
        ASSERT_FALSE(loaded.ok()) << name;
        // Both paths exist, yet they are reported as read failures, like a missing file.
        EXPECT_EQ(loaded.error().message(), "read RecordingProvider fixture " + (dir / name).string());
    }
}

TEST(LlmError, DisplayTextsKindsAndRetryRule) {
    struct Case {
        LlmError error;
        const char* message;
        const char* kind;
        bool retryable;
    };
    // Http, Provider, Cli and InvalidResponse are given their retry flag by whoever creates them:
    // a 429 is passed true here and a 400 false. Timeout is given none and is still retryable,
    // while a missing opt-in, a missing key and a bad configuration are not. The 30 in the 429 row
    // is the wait in seconds and does not appear in the text.
    const Case cases[] = {
        {LlmError::LiveProviderNotAllowed{}, "live LLM provider requires explicit opt-in", "live_provider_not_allowed", false},
        {LlmError::MissingApiKey{}, "live OpenRouter provider requires an API key", "missing_api_key", false},
        {LlmError::Http{"boom", true}, "live OpenRouter HTTP request failed: boom", "http", true},
        {LlmError::Provider{429, std::nullopt, "slow", std::nullopt, true, 30}, "live OpenRouter returned status 429: slow",
         "provider", true},
        {LlmError::Provider{400, std::nullopt, "bad", std::nullopt, false, {}}, "live OpenRouter returned status 400: bad",
         "provider", false},
        {LlmError::Cli{"gone", false}, "LLM CLI invocation failed: gone", "cli", false},
        {LlmError::Timeout{9}, "LLM CLI invocation timed out after 9 seconds", "timeout", true},
        {LlmError::InvalidResponse{"x", true}, "invalid live LLM provider response: x", "invalid_response", true},
        {LlmError::InvalidConfig{"y"}, "invalid LLM provider configuration: y", "invalid_config", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.retryable(), c.retryable) << c.kind;
    }
}

} // namespace
} // namespace quillmark::llm
