// The summary model and maximum age a session reads, and the day rule of cached summaries.
#include "mcp/tools/shared/summary_policy.h"

#include <gtest/gtest.h>

#include "mcp/tools/graph/graph_fixture.h"

namespace quillmark::mcp {
namespace {

// Answers for the key summary alone, so a policy that asked under another key would get nothing
// and fail the last expectation of the first test. lookup returns an error because choosing a
// model needs no request.
class NamedModelProvider final : public llm::LlmProvider {
public:
    std::optional<std::string> summary_model;
    std::string_view name() const override { return "recording"; }
    base::Result<llm::LlmResponse> lookup(const llm::LlmRequest&, std::stop_token) const override {
        return base::Error("not asked");
    }
    std::uint64_t estimate_tokens(const llm::LlmRequest&) const override { return 0; }
    std::optional<std::string> model_id_for(std::string_view key) const override {
        return key == "summary" ? summary_model : std::nullopt;
    }
};

TEST(SummaryPolicy, ModelAndMaximumAgeFallBackWithoutLlmState) {
    testing::GraphFixture fx;
    EXPECT_EQ(summary_model_id(fx.server), "anthropic/claude-sonnet-4.6");
    EXPECT_EQ(cache_max_age_days(fx.server), 180u);

    // The test keeps its own pointer to the provider handed to the server, so setting
    // summary_model later changes what the server sees without building the state again.
    auto provider = std::make_shared<NamedModelProvider>();
    config::LlmConfig settings;
    settings.model_id = "configured/model";
    settings.cache_max_age_days = 7;
    fx.server.llm = McpLlmState{settings, storage::writer::WriterSender(nullptr), provider};
    // The provider names no model yet, so the configured one applies; once it names one, that wins
    // over the settings.
    EXPECT_EQ(summary_model_id(fx.server), "configured/model");
    EXPECT_EQ(cache_max_age_days(fx.server), 7u);
    provider->summary_model = "provider/summary-model";
    EXPECT_EQ(summary_model_id(fx.server), "provider/summary-model");
}

TEST(SummaryPolicy, TimestampDayNumbers) {
    // The Unix form divides by 86400 and rounds toward zero, so -1 is still day 0 while -86400 is
    // day -1. The date form reads the leading year, month and day and ignores what follows. Its
    // fields have a fixed width, which is why 2026-1-01 is refused, and the day has to exist: 29
    // February passes in 2024 but not in 2023.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"unix:0", 0},
        {"unix:86399", 0},
        {"unix:86400", 1},
        {"unix:-1", 0},
        {"unix:-86400", -1},
        {"unix:+86400", 1},
        {"unix:", std::nullopt},
        {"unix:+-5", std::nullopt},
        {"unix:12a", std::nullopt},
        {"unix:99999999999999999999", std::nullopt},
        {"1970-01-02", 1},
        {"2026-03-01T10:00:00Z", 20513},
        {"1969-12-31 anything", -1},
        {"2024-02-29", 19782},
        {"2023-02-29", std::nullopt},
        {"2026-13-01", std::nullopt},
        {"2026-1-01", std::nullopt},
        {"nope", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, days] : cases) EXPECT_EQ(timestamp_epoch_days(text), days) << text;
}

TEST(SummaryPolicy, ARowExpiresTheDayAfterItsMaximumAge) {
    // 2026-03-01 is day 20513; 180 days before is 2025-09-02, 181 days before 2025-09-01.
    const char* now = "2026-03-01T00:00:01Z";
    EXPECT_FALSE(cache_row_expired("2025-09-02T23:59:59Z", now, 180));
    // Whole days are compared, not hours: this row is 180 days and two seconds old by the clock,
    // yet its date is 181 days back and so over the limit.
    EXPECT_TRUE(cache_row_expired("2025-09-01T23:59:59Z", now, 180));
    // A row is kept when either time cannot be read, even with a maximum age of 0.
    EXPECT_FALSE(cache_row_expired("not a time", now, 180));
    EXPECT_FALSE(cache_row_expired("2025-09-01", "garbage", 0));
    // A row from the future is fresh; the extremes do not overflow.
    EXPECT_FALSE(cache_row_expired("2030-01-01", now, 0));
    EXPECT_TRUE(cache_row_expired("unix:-9223372036854775808", "unix:9223372036854775807", 4294967295u));
    EXPECT_FALSE(cache_row_expired("unix:9223372036854775807", "unix:-9223372036854775808", 0));
}

} // namespace
} // namespace quillmark::mcp
