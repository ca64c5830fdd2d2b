// entity_summary_get and its cost preview against a fixed clock and a scripted provider: hits
// and their touch, the miss gates in order, settlement, the structural fallback; the preview's
// statuses, ages and posture, and that it writes nothing.
#include "mcp/tools/summary/entity_summary.h"
#include "mcp/tools/summary/summary_preview.h"

#include <atomic>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"
#include "storage/writer/writer.h"

namespace quillmark::mcp::tools::summary {
namespace {

using base::Json;
using storage::testing::QueryIndex;

// Drives the summary tool and its cost preview end to end over a real database, with the time and
// the provider's answers under the test's control. A call first looks for a cached row young
// enough to serve; otherwise it passes the LLM and budget gates, reserves the estimate, asks the
// provider, settles the actual tokens and stores the row through the writer. The fixture starts
// with a server that has no LLM state, and with_llm adds the writer, budget and provider. Tests
// then compare the JSON answer with the budget counters, the provider's call count and the table
// itself.
constexpr const char* kToolsNow = "unix:1800000000"; // 2027-01-15

// Cache ages and the created_at of new rows are computed from this clock, so results do not depend
// on the day the tests run.
class FixedClock final : public Clock {
public:
    std::string now_text() const override { return kToolsNow; }
};

// Answers every lookup with `output` and `total` tokens, counting the calls.
class ScriptedProvider final : public llm::LlmProvider {
public:
    std::string output = R"({"purpose":"p"})";
    std::uint32_t total = 100;
    // What a call reserves before the provider is asked. It is separate from total, which is what
    // gets charged afterwards, so tests can let one fit the ceiling and the other not.
    std::uint64_t estimate = 50;
    std::optional<llm::LlmError> failure;
    // Mutable because lookup is const in the provider interface.
    mutable std::atomic<int> calls{0};
    std::stop_source* cancel_during_lookup = nullptr; // the client's cancellation while the call waits

    std::string_view name() const override { return "recording"; }
    // Counts before anything else, so a failing or cancelled lookup counts too. A cancellation
    // does not stop it from returning a complete answer, which leaves it to the tool to notice the
    // stop afterwards.
    base::Result<llm::LlmResponse> lookup(const llm::LlmRequest&, std::stop_token) const override {
        ++calls;
        if (cancel_during_lookup) cancel_during_lookup->request_stop();
        if (failure) return llm::llm_error(*failure);
        // 60 input, 5 cached input and 40 output tokens. The total is passed separately and is not
        // their sum, so the tests can tell that the charge comes from it.
        return llm::LlmResponse{"m", output, 60, 5, 40, total, 0.5};
    }
    std::uint64_t estimate_tokens(const llm::LlmRequest&) const override { return estimate; }
    std::optional<std::string> model_id_for(std::string_view) const override { return std::nullopt; }
};

struct EntitySummaryTest : ::testing::Test {
    QueryIndex index;
    std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
    // Declared before the server, which is handed this writer's sender, so that the server is
    // destroyed first. Both are optional because they can be built only once SetUp has filled the
    // index.
    std::optional<storage::writer::WriterHandle> writer;
    std::optional<McpServer> server;

    void SetUp() override {
        index.entities({{.id = "p:function:f", .kind = "function", .name = "m.f", .content_hash = "h1"}});
        server.emplace(index.dir(), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 2).value());
        // The clock has to survive with_llm, which moves this server into the new one; the tests
        // that add an LLM state still expect the fixed time.
        server->clock = std::make_shared<FixedClock>();
    }

    // Opens a writer on the same database file and rebuilds the server around it. The default
    // ceiling of 1000 leaves room for the scripted estimate of 50 and total of 100.
    void with_llm(bool enabled, std::uint64_t ceiling = 1000) {
        writer.emplace(storage::writer::spawn_writer(index.dir() / "quillmark.db", 50, 256).value());
        config::LlmConfig config;
        config.enabled = enabled;
        config.session_token_ceiling = ceiling;
        server = std::move(*server).with_llm(config, writer->sender, provider);
    }

    // Folds an argument error into a JSON object so tests compare one type. Failures of the tool
    // itself, such as a refused budget, already arrive as JSON with an error member.
    Json call(const Json& arguments, std::stop_token stop = {}) {
        const ToolCall tool_call{*server, arguments, std::move(stop)};
        auto outcome = entity_summary_get_tool(tool_call);
        if (auto* error = std::get_if<ArgumentError>(&outcome)) return Json{{"argument_error", error->message}};
        return std::get<Json>(outcome);
    }

    Json preview(const Json& arguments) {
        const ToolCall tool_call{*server, arguments, {}};
        auto outcome = entity_summary_preview_cost_get_tool(tool_call);
        if (auto* error = std::get_if<ArgumentError>(&outcome)) return Json{{"argument_error", error->message}};
        return std::get<Json>(outcome);
    }

    // Inserts directly and not through the writer, so a row can exist before or without an LLM
    // state. last_accessed_at starts equal to created_at, which makes a later touch visible. The
    // key parts must match what the lookup computes for f, or the row would never be found.
    void cache_row(const std::string& created_at, std::int64_t callers = 0) {
        index.conn().execute_batch(
            "INSERT INTO summary_cache (entity_id, content_hash, prompt_template_id, model_tier, guidance_fingerprint, "
            "summary_json, cost_usd, tokens_input, tokens_output, created_at, last_accessed_at, caller_count, fan_out, "
            "stale_semantic) VALUES ('p:function:f', 'h1', 'leaf-v1', 'anthropic/claude-sonnet-4.6', 'guidance-empty', "
            "'{\"cached\":true}', 0.25, 7, 3, '" + created_at + "', '" + created_at + "', " + std::to_string(callers) +
            ", 0, 0)").value();
    }

    // Reads whichever row comes first, so it is meaningful only while the table holds a single
    // row.
    std::string last_accessed() {
        auto stmt = index.conn().prepare("SELECT last_accessed_at FROM summary_cache").value();
        EXPECT_TRUE(stmt.step().value());
        return stmt.column_text(0).value();
    }
};

TEST_F(EntitySummaryTest, AnEmptyIdIsAnArgumentError) {
    // Covers a missing id, an empty one, a number and null; the four get the same message.
    for (const Json& args : {Json::object(), Json{{"id", ""}}, Json{{"id", 3}}, Json{{"id", nullptr}}})
        EXPECT_EQ(call(args), (Json{{"argument_error", "id must be a non-empty string"}})) << args;
}

TEST_F(EntitySummaryTest, AFreshRowIsAHitWhateverTheBudgetSays) {
    // 10,000,000 seconds before the fixed clock, about 115 days and so within the 180-day limit.
    cache_row("unix:1790000000");
    // The LLM is disabled, yet the row is served: the cache is consulted before the gates.
    with_llm(false);
    const Json hit = call({{"id", "p:function:f"}});
    ASSERT_EQ(hit.at("ok"), true) << hit;
    EXPECT_EQ(hit.at("result").at("cache").at("hit"), true);
    EXPECT_EQ(hit.at("result").at("cache").at("last_accessed_at"), "unix:1790000000"); // as read
    EXPECT_EQ(hit.at("result").at("summary"), (Json{{"cached", true}}));
    EXPECT_EQ(hit.at("result").at("usage"), (Json{{"tokens_input", 7}, {"tokens_output", 3}, {"tokens_total", 10}}));
    EXPECT_EQ(hit.at("stats_delta"), (Json{{"summary_cache_hits_total", 1}}));
    // Reading the column right after the call works because the tool waits for the writer's reply
    // before it answers.
    EXPECT_EQ(last_accessed(), kToolsNow); // touched through the writer
    EXPECT_EQ(provider->calls, 0);
}

TEST_F(EntitySummaryTest, WithoutAnLlmStateAHitSendsNoWrite) {
    // With no with_llm call there is no writer to send the touch to, so the hit is answered and
    // the access time stays as it was.
    cache_row("unix:1790000000");
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("result").at("cache").at("hit"), true);
    EXPECT_EQ(last_accessed(), "unix:1790000000");
}

TEST_F(EntitySummaryTest, TheMissGatesComeInOrder) {
    // 800,000,000 seconds old, over 9,000 days, so the row counts as a miss and the call goes on
    // to the gates.
    cache_row("unix:1000000000"); // long expired
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("error").at("code"), "llm-disabled");
    with_llm(true, 10); // the estimate 50 does not fit
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("error").at("code"), "token-ceiling-exceeded");
    EXPECT_TRUE(server->token_budget->is_exhausted());
    // An estimate of 0 would fit by itself. The refusal shows that exhaustion sticks once a
    // reservation has failed.
    provider->estimate = 0;
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("error").at("code"), "token-ceiling-exceeded");
    EXPECT_EQ(provider->calls, 0);
    // The entity is looked up ahead of the budget gate, so an unknown id is still reported as such
    // while the budget is exhausted.
    EXPECT_EQ(call({{"id", "p:function:none"}}).at("error").at("code"), "entity-not-found");
}

TEST_F(EntitySummaryTest, AMissIsChargedCachedAndAnsweredFresh) {
    with_llm(true);
    const Json fresh = call({{"id", "p:function:f"}});
    ASSERT_EQ(fresh.at("ok"), true) << fresh;
    EXPECT_EQ(fresh.at("result").at("cache").at("hit"), false);
    EXPECT_EQ(fresh.at("result").at("cache").at("created_at"), kToolsNow);
    EXPECT_EQ(fresh.at("result").at("usage"),
              (Json{{"tokens_cached_input", 5}, {"tokens_input", 60}, {"tokens_output", 40}, {"tokens_total", 100}}));
    // The charge is the provider's total of 100, not the estimate of 50, and settling clears the
    // reservation.
    EXPECT_EQ(server->token_budget->used(), 100u);
    EXPECT_EQ(server->token_budget->reserved(), 0u);
    // The same call again is served from the row just stored, and the call count stays at 1.
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("result").at("cache").at("hit"), true);
    EXPECT_EQ(provider->calls, 1);
}

TEST_F(EntitySummaryTest, ASettlementOverTheCeilingCachesNothing) {
    // The estimate of 50 passes the gate, then the actual 2000 exceeds the ceiling of 1000 at
    // settlement. The answer is thrown away: nothing is charged, held or stored.
    provider->total = 2000;
    with_llm(true);
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("error").at("code"), "token-ceiling-exceeded");
    EXPECT_EQ(server->token_budget->used(), 0u);
    EXPECT_EQ(server->token_budget->reserved(), 0u);
    auto rows = index.conn().prepare("SELECT COUNT(*) FROM summary_cache").value();
    ASSERT_TRUE(rows.step().value());
    EXPECT_EQ(rows.column_int64(0).value(), 0);
}

TEST_F(EntitySummaryTest, AProviderFailureGivesTheReservationBack) {
    provider->failure = llm::LlmError{llm::LlmError::Timeout{5}};
    with_llm(true);
    const Json failed = call({{"id", "p:function:f"}});
    EXPECT_EQ(failed.at("error").at("code"), "llm-provider-error") << failed;
    EXPECT_EQ(failed.at("error").at("retryable"), true);
    // A reservation left behind here would shrink the budget for later calls in the session.
    EXPECT_EQ(server->token_budget->reserved(), 0u);
    EXPECT_EQ(server->token_budget->used(), 0u);
}

TEST_F(EntitySummaryTest, ACallCancelledDuringTheLookupIsChargedNothingAndCachesNothing) {
    std::stop_source cancel;
    // The stop arrives while the provider is working, and a usable answer still comes back. The
    // tool has to check the token again before it charges or stores anything.
    provider->cancel_during_lookup = &cancel;
    with_llm(true);
    const Json answer = call({{"id", "p:function:f"}}, cancel.get_token());
    EXPECT_EQ(answer.at("error").at("message"), "request cancelled") << answer;
    EXPECT_EQ(server->token_budget->reserved(), 0u);
    EXPECT_EQ(server->token_budget->used(), 0u);
    provider->cancel_during_lookup = nullptr;
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("result").at("cache").at("hit"), false); // nothing was cached
}

TEST_F(EntitySummaryTest, OutputThatIsNotJsonBecomesTheStructuralSummary) {
    // Starts with a valid object, but the text after it makes the whole output invalid; accepting
    // the leading part would miss this.
    provider->output = "{\"a\":1} trailing";
    with_llm(true);
    const Json fresh = call({{"id", "p:function:f"}});
    EXPECT_EQ(fresh.at("result").at("summary").at("kind"), "structural-fallback") << fresh;
    EXPECT_EQ(fresh.at("result").at("summary").at("qualified_name"), "m.f");
    EXPECT_EQ(fresh.at("stats_delta").at("llm_invalid_json_total"), 1);
    EXPECT_EQ(fresh.at("stats_delta").at("summary_structural_fallback_total"), 1);
    provider->output = "  \"bare\"\n";
    // Clears the row from the first call; otherwise the second could be a hit and the new output
    // would never be requested. A bare string with blanks around it is valid JSON and is accepted
    // as a summary.
    index.conn().execute_batch("DELETE FROM summary_cache").value();
    EXPECT_EQ(call({{"id", "p:function:f"}}).at("result").at("summary"), "bare");
}

TEST_F(EntitySummaryTest, ThePreviewTellsHitExpiredAndMissWithoutWriting) {
    EXPECT_EQ(preview({{"id", ""}}), (Json{{"argument_error", "id must be a non-empty string"}}));
    EXPECT_EQ(preview({{"id", "p:function:f"}}).at("result").at("cache_status"), "miss");
    // The fixed clock stands at 08:00 UTC that day, so this row is nearly 16 hours in the future.
    // Ages are counted in calendar days, which gives 0.
    cache_row("2027-01-15T23:59:59Z"); // today: a hit, whatever the hour
    with_llm(true);
    const Json hit = preview({{"id", "p:function:f"}}).at("result");
    EXPECT_EQ(hit.at("cache_status"), "hit");
    EXPECT_EQ(hit.at("cached").at("age_days"), 0);
    EXPECT_EQ(hit.at("estimated_input_tokens"), nullptr);
    EXPECT_EQ(hit.at("live_spend_would_occur"), false);
    // No settings record: the posture comes from the LLM state.
    EXPECT_EQ(hit.at("policy"), (Json{{"allow_live_provider", false},
                                     {"cache_max_age_days", 180},
                                     {"enabled", true},
                                     {"live", true},
                                     {"provider", "configured"}}));
    // Unlike a real hit, a preview leaves the access time alone even though a writer is available.
    EXPECT_EQ(last_accessed(), "2027-01-15T23:59:59Z");

    // 13 days left in July, then 31, 30, 31, 30 and 31 up to the end of December, and 15 in
    // January make 181, one more than the 180 allowed.
    index.conn().execute_batch("UPDATE summary_cache SET created_at = '2026-07-18T00:00:00Z'").value(); // 181 days
    const Json expired = preview({{"id", "p:function:f"}}).at("result");
    EXPECT_EQ(expired.at("cache_status"), "expired");
    EXPECT_EQ(expired.at("cached").at("age_days"), 181);
    EXPECT_EQ(expired.at("live_spend_would_occur"), true);
    // Just the type is checked, as the figure depends on the prompt that gets built.
    EXPECT_TRUE(expired.at("estimated_input_tokens").is_number_unsigned()) << expired;
    EXPECT_EQ(provider->calls, 0);
    EXPECT_EQ(server->token_budget->reserved(), 0u);
}

TEST_F(EntitySummaryTest, ThePreviewTakesThePostureServeReported) {
    LlmPosture posture;
    posture.provider = "openrouter";
    posture.enabled = true;
    posture.allow_live_provider = true;
    // The recorded posture supplies the provider name and the enabled flag. live is still false
    // because this server was given no LLM state: the record alone does not make calls possible.
    server->status = McpStatusRecord{posture, {}};
    const Json policy = preview({{"id", "p:function:f"}}).at("result").at("policy");
    EXPECT_EQ(policy.at("provider"), "openrouter");
    EXPECT_EQ(policy.at("live"), false);
    EXPECT_EQ(policy.at("enabled"), true);
}

} // namespace
} // namespace quillmark::mcp::tools::summary
