// The traffic-log wrapper: the event of each outcome, rotation, the lock files, a failing
// append that leaves the result alone, and no event for a stopped lookup.
#include "llm/core/traffic_log.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "llm/recording/recording_provider.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::llm {
namespace {

// The prompt contains the word "secret" so that a test can search a logged line for leaked prompt
// text. The other values reappear in the expected events.
LlmRequest summary_request() { return LlmRequest{LlmPurpose::Summary, "m", "leaf-v1", "secret prompt", 512}; }

// Answers from a fixed result, and requests the stop it is handed a source for.
class ScriptedProvider final : public LlmProvider {
public:
    // The answer is a callable, so each lookup builds a fresh result. The stop source is borrowed:
    // it must outlive the provider, and null means that lookups request no stop.
    explicit ScriptedProvider(std::function<base::Result<LlmResponse>()> answer, std::stop_source* stop = nullptr)
        : m_answer(std::move(answer)), m_stop(stop) {}
    std::string_view name() const override { return "openrouter"; }
    base::Result<LlmResponse> lookup(const LlmRequest&, std::stop_token) const override {
        // The stop is requested before the answer is returned, so the caller gets a complete
        // result together with a token that is already stopped.
        if (m_stop) m_stop->request_stop();
        return m_answer();
    }
    std::uint64_t estimate_tokens(const LlmRequest&) const override { return 42; }
    std::optional<std::string> model_id_for(std::string_view) const override { return "mm"; }

private:
    std::function<base::Result<LlmResponse>()> m_answer;
    std::stop_source* m_stop;
};

// Splits a log into lines without their line feeds; a file that does not exist counts as no lines.
// The text must end in a line feed, because the scan resumes one past each feed it finds: for
// "a\nb\n" it starts at 0, then 2, and ends at 4.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::string text = std::filesystem::exists(path) ? quillmark::testing::read_file(path) : "";
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Replaces the changing time with T so that a whole event can be compared as text. The value ends
// at a comma when usage follows it, as in a success event, or at the closing brace when it is the
// last key, as in an error event. The line must contain the key.
std::string without_ts(std::string line) {
    auto at = line.find("\"ts_unix_ms\":");
    auto end = line.find_first_of(",}", at);
    return line.replace(at, end - at, "\"ts_unix_ms\":T");
}

TEST(TrafficLog, EventsOfSuccessAndErrorHoldMetadataOnly) {
    quillmark::testing::TempDir dir;
    // The diagnostics directory does not exist yet, so the first append also has to create it.
    const auto log = dir / "diagnostics" / "llm-traffic.jsonl";
    auto inner = std::make_shared<ScriptedProvider>([] {
        // The reply text carries "secret" too, so the search at the end covers both prompt and
        // reply. The numbers are input 10, cached input 4, output 5, total 15 and a cost of 0.25.
        return base::Result<LlmResponse>(LlmResponse{"served", "{\"secret\":1}", 10, 4, 5, 15, 0.25});
    });
    TrafficLoggingProvider wrapper(log, inner);
    EXPECT_EQ(wrapper.name(), "openrouter");
    EXPECT_EQ(wrapper.estimate_tokens(summary_request()), 42u);
    EXPECT_EQ(wrapper.model_id_for("summary"), "mm");
    ASSERT_TRUE(wrapper.lookup(summary_request(), {}).ok());

    // With no recordings, the lookup must miss. This second wrapper shares the log path, so its
    // event has to be appended after the first one, and the typed error must still reach the
    // caller.
    TrafficLoggingProvider recording(log, std::make_shared<RecordingProvider>(std::vector<Recording>{}));
    auto miss = recording.lookup(summary_request(), {});
    ASSERT_FALSE(miss.ok());
    EXPECT_TRUE(llm_error_of(miss.error()).is<LlmError::MissingRecording>());

    auto lines = lines_of(log);
    ASSERT_EQ(lines.size(), 2u);
    // A success event has response_model_id and usage and no error. The requested model "m" and
    // the model that answered, "served", are kept apart.
    EXPECT_EQ(without_ts(lines[0]),
              R"({"max_output_tokens":512,"outcome":"success","prompt_id":"leaf-v1","provider":"openrouter","purpose":"Summary",)"
              R"("request_model_id":"m","response_model_id":"served","schema":"quillmark.llm.lookup.v1","ts_unix_ms":T,)"
              R"("usage":{"cached_input_tokens":4,"cost_usd":0.25,"input_tokens":10,"output_tokens":5,"total_tokens":15}})");
    // An error event has the error object in place of response_model_id and usage. The provider
    // name comes from the wrapped provider, here "recording".
    EXPECT_EQ(without_ts(lines[1]),
              R"({"error":{"kind":"missing_recording","message":"recording fixture has no response for prompt leaf-v1 on model m",)"
              R"("retryable":false},"max_output_tokens":512,"outcome":"error","prompt_id":"leaf-v1","provider":"recording",)"
              R"("purpose":"Summary","request_model_id":"m","schema":"quillmark.llm.lookup.v1","ts_unix_ms":T})");
    // The lock file sits beside the log and is still there after the lookups.
    EXPECT_TRUE(std::filesystem::exists(log.string() + ".lock"));
    EXPECT_EQ(lines[0].find("secret"), std::string::npos);
}

TEST(TrafficLog, ErrorFlagsAndCappedMessages) {
    const LlmRequest r = summary_request();
    // Builds the event directly with a fixed time of 1, so these checks touch no file.
    auto event = [&](LlmError e) { return traffic_event("x", r, base::Result<LlmResponse>(llm_error(std::move(e))), 1)["error"]; };
    EXPECT_EQ(event(LlmError::Timeout{3})["retryable"], true);
    EXPECT_EQ(event(LlmError::Provider{400, std::nullopt, "m", std::nullopt, false, {}})["retryable"], false);
    // The prefix that the Cli error puts before its text is subtracted, so the full message is
    // exactly 5000 characters. The cap keeps 4096 and adds the 15 characters of "... (truncated)",
    // which gives 4111.
    const std::string long_message(5000 - std::string("LLM CLI invocation failed: ").size(), 'e');
    const std::string logged = event(LlmError::Cli{long_message, false})["message"];
    EXPECT_EQ(logged.size(), 4111u);
    EXPECT_TRUE(logged.ends_with("e... (truncated)"));
    // A text of exactly 4096 characters is at the limit and gets no marker.
    EXPECT_EQ(cap_text(std::string(4096, 'a')), std::string(4096, 'a'));
    std::string accents;
    // The cap counts characters, not bytes: of 4097 two-byte accents it keeps 4096, or 8192 bytes,
    // and cuts between two characters.
    for (int i = 0; i < 4097; ++i) accents += "\u00e9";
    EXPECT_EQ(cap_text(accents), accents.substr(0, 4096 * 2) + "... (truncated)");
    // JSON has no NaN, so a cost that is not a number is written as null.
    LlmResponse nan{"m", "", 0, 0, 0, 0, std::nan("")};
    EXPECT_TRUE(traffic_event("x", r, base::Result<LlmResponse>(nan), 1)["usage"]["cost_usd"].is_null());
}

TEST(TrafficLog, RotatesBeforeTheWriteThatReachesTheThreshold) {
    quillmark::testing::TempDir dir;
    const auto log = dir / "llm-traffic.jsonl";
    quillmark::testing::write_file(log.string() + ".1", "old backup\n");
    // With its line feed this file is 101 bytes, exactly the threshold given to the wrapper below,
    // so the next append must rotate first.
    quillmark::testing::write_file(log, std::string(100, 'x') + "\n");
    auto ok = std::make_shared<ScriptedProvider>([] { return base::Result<LlmResponse>(LlmResponse{}); });
    TrafficLoggingProvider wrapper(log, ok, 101);
    ASSERT_TRUE(wrapper.lookup(summary_request(), {}).ok());
    // The full log replaces the old backup instead of joining it, and the new event starts an
    // empty log.
    EXPECT_EQ(lines_of(log.string() + ".1"), std::vector<std::string>{std::string(100, 'x')});
    ASSERT_EQ(lines_of(log).size(), 1u);

    // A threshold of 0 is raised to 1, so a log with any content rotates before the next write.
    // After two more lookups the log and its backup hold one event each.
    TrafficLoggingProvider every(log, ok, 0);
    EXPECT_EQ(every.max_bytes(), 1u);
    ASSERT_TRUE(every.lookup(summary_request(), {}).ok());
    ASSERT_TRUE(every.lookup(summary_request(), {}).ok());
    EXPECT_EQ(lines_of(log).size(), 1u);
    EXPECT_EQ(lines_of(log.string() + ".1").size(), 1u);
}

TEST(TrafficLog, AFailedAppendWarnsAndReturnsTheResultUnchanged) {
    quillmark::testing::TempDir dir;
    quillmark::testing::LogCapture captured;
    // A file where the diagnostics directory should be, and a link planted as the log.
    quillmark::testing::write_file(dir / "diagnostics", "");
    quillmark::testing::write_file(dir / "elsewhere", "");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.jsonl");
    // The provider's answer is itself an error, so the checks can tell it from the append's own
    // failure, which must show up in the warnings alone.
    auto answer = [] { return base::Result<LlmResponse>(llm_error(LlmError::Http{"down", true})); };
    for (const auto& log : {dir / "diagnostics" / "llm-traffic.jsonl", dir / "linked.jsonl"}) {
        TrafficLoggingProvider wrapper(log, std::make_shared<ScriptedProvider>(answer));
        auto result = wrapper.lookup(summary_request(), {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(llm_error_of(result.error()).message(), "live OpenRouter HTTP request failed: down");
    }
    // One warning for each of the two log paths. The append's error text starts with the CLI
    // prefix even though no CLI is involved; the texts below rely on that.
    EXPECT_EQ(captured.count("failed to append LLM traffic diagnostics event; returning the provider result unchanged"), 2u);
    EXPECT_TRUE(captured.contains("LLM CLI invocation failed: create LLM traffic log directory " + (dir / "diagnostics").string()));
    EXPECT_TRUE(captured.contains("LLM CLI invocation failed: open LLM traffic log " + (dir / "linked.jsonl").string()));
    // Still empty, so the event was not written through the link.
    EXPECT_EQ(quillmark::testing::read_file(dir / "elsewhere"), "");
}

// A link planted as the lock file is not followed: the append fails, the target stays empty.
TEST(TrafficLog, ALinkPlantedAsTheLockFileIsNotFollowed) {
    quillmark::testing::TempDir dir;
    quillmark::testing::LogCapture captured;
    const auto log = dir / "llm-traffic.jsonl";
    quillmark::testing::write_file(dir / "elsewhere", "");
    std::filesystem::create_symlink(dir / "elsewhere", log.string() + ".lock");
    auto ok = std::make_shared<ScriptedProvider>([] { return base::Result<LlmResponse>(LlmResponse{}); });
    TrafficLoggingProvider wrapper(log, ok);
    ASSERT_TRUE(wrapper.lookup(summary_request(), {}).ok());
    EXPECT_TRUE(captured.contains("open LLM traffic log lock " + log.string() + ".lock"));
    // The lock is opened before the log, so a failed lock leaves no log behind, while the lookup
    // above still succeeds.
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(quillmark::testing::read_file(dir / "elsewhere"), "");
}

TEST(TrafficLog, AStoppedLookupWritesNoEvent) {
    quillmark::testing::TempDir dir;
    const auto log = dir / "llm-traffic.jsonl";
    std::stop_source stop;
    // The provider stops the same source whose token the lookup is given, so the stop arrives
    // during the call. The answer is a success, which shows that the stopped token alone
    // suppresses the event.
    auto inner = std::make_shared<ScriptedProvider>([] { return base::Result<LlmResponse>(LlmResponse{}); }, &stop);
    TrafficLoggingProvider wrapper(log, inner);
    (void)wrapper.lookup(summary_request(), stop.get_token());
    EXPECT_FALSE(std::filesystem::exists(log));
}

} // namespace
} // namespace quillmark::llm
