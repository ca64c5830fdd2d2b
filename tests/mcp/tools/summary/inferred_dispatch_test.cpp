// The inferred tier through entity_callers_list against a loopback chat endpoint: one request
// for identical overlapping calls, the leader's outcome (answer or failure) shared by its
// followers, a stopped leader or a slow one, the gates of a miss in order, cache hits, and what
// the writer keeps of an answer.
#include "mcp/tools/summary/inferred_dispatch.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "llm/remote/openrouter_provider.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "storage/reader/reader_pool.h"
#include "storage/support/query_fixture.h"
#include "storage/writer/writer.h"
#include "support/fake_http_server.h"

namespace quillmark::mcp::tools::summary {
namespace {

using namespace std::chrono_literals;
using base::Json;
using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

// The tests ask for the callers of kTarget, and the expected answer is an inferred edge from
// kCaller to it. kCaller also appears in the cache rows inserted by hand.
constexpr const char* kTarget = "p:function:m.helper";
constexpr const char* kCaller = "p:function:m.run";
constexpr const char* kModel = "test/model";

// Builds a chat completion body whose usage block feeds the token and cost counters checked below.
// The prompt share is fixed at 20, so total must be at least 20 or the completion count goes
// negative; the default 30 gives 20 + 10.
std::string chat_reply(const std::string& content, int total = 30) {
    return base::dump_compact(Json{{"id", "gen-1"},
                                   {"model", kModel},
                                   {"choices", Json::array({{{"message", {{"content", content}}}}})},
                                   {"usage",
                                    {{"prompt_tokens", 20},
                                     {"completion_tokens", total - 20},
                                     {"total_tokens", total},
                                     {"prompt_tokens_details", {{"cached_tokens", 4}}},
                                     {"cost", 0.25}}}});
}

// Serves both as the endpoint's answer and as the result_json of cache rows written by hand. It
// holds no single quote, so it can be spliced into those SQL strings as it is.
const std::string kEdgeToTarget = std::string(R"({"edges":[{"site_key":"k1","target_id":")") + kTarget + R"("}]})";

// Holds every answer until the test opens the gate (or 20 seconds pass).
class Gate {
public:
    void open() {
        // The flag changes under the mutex, so a waiter that has just tested it cannot fall asleep
        // and miss the notification.
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Arms the gate again for the next round. Nobody waits for the closed state, so no
    // notification is needed.
    void close() {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        // The predicate is tested first, so an open gate lets a request through at once. The
        // result of the wait is ignored: after 20 seconds the answer goes out anyway, and a test
        // that failed early does not hang the endpoint.
        m_changed.wait_for(lock, 20s, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Joins a temporary index, a loopback endpoint, a writer and a server. The declaration order
// matters because members are destroyed in reverse: the server goes before the writer whose sender
// it was given, and the endpoint goes before the gate, mutex and reply that its handler uses.
struct InferredTierTest : ::testing::Test {
    storage::testing::QueryIndex index;
    Gate gate;
    std::mutex reply_mutex;
    CannedReply reply{.body = chat_reply(kEdgeToTarget)};
    bool hold = false;
    // Copies the reply and the hold flag under the lock, then unlocks before waiting at the gate.
    // With the lock kept, answer() would block for as long as a request is held. A held request
    // therefore returns the reply that was set when it arrived, not a later one.
    FakeHttpServer endpoint{[this](const RecordedRequest&) {
        std::unique_lock lock(reply_mutex);
        const bool held = hold;
        CannedReply answer = reply;
        lock.unlock();
        if (held) gate.wait();
        return answer;
    }};
    // Empty until with_llm runs; a test has to call that before it can expect a dispatch.
    std::optional<storage::writer::WriterHandle> writer;
    std::optional<McpServer> server;

    // Leaves one caller with one unresolved call site and no edges. The site's caller_hash repeats
    // the caller's content_hash, and the same "hc" is part of the cache key, so a cache row
    // inserted by hand must carry it too.
    void SetUp() override {
        ASSERT_TRUE(endpoint.ok());
        index.entity({.id = kTarget, .name = "m.helper", .short_name = "helper", .content_hash = "ht"});
        index.entity({.id = kCaller, .name = "m.run", .short_name = "run", .content_hash = "hc"});
        index.site({.caller = kCaller, .caller_hash = "hc", .key = "k1", .callee_expr = "obj.helper"});
        server.emplace(index.dir(), storage::reader::open_reader_pool(index.dir() / "quillmark.db", 4).value());
        server->enable_write_tools = true;
    }

    // Gives the server a writer and a provider that talks to the loopback endpoint. It may be
    // called again to change the switch or the ceiling: the writer is replaced and the server is
    // rebuilt from the old one, while the index keeps its rows.
    void with_llm(bool enabled = true, std::uint64_t ceiling = 1'000'000) {
        writer.emplace(storage::writer::spawn_writer(index.dir() / "quillmark.db", 50, 256).value());
        config::LlmConfig config;
        config.enabled = enabled;
        config.session_token_ceiling = ceiling;
        config.model_id = kModel;
        // The 30 second timeout is longer than the 20 seconds the gate can hold a request, so a
        // held request ends with an answer and not with a client timeout.
        auto provider = llm::OpenRouterProvider::create({.model_id = kModel,
                                                         .endpoint_url = endpoint.base_url() + "/v1",
                                                         .referer = "r",
                                                         .title = "t",
                                                         .api_key = "sk-test",
                                                         .timeout_seconds = 30},
                                                        true);
        ASSERT_TRUE(provider.ok()) << provider.error().message();
        server = std::move(*server).with_llm(config, writer->sender, llm::SharedLlmProvider(std::move(*provider)));
    }

    // Applies to requests that arrive from now on; one already held keeps its earlier reply.
    // Leaving out the second argument also switches holding off.
    void answer(CannedReply canned, bool held = false) {
        std::lock_guard lock(reply_mutex);
        reply = std::move(canned);
        hold = held;
    }

    // Runs the whole tool call and unwraps it. The tool's envelope is JSON text inside the first
    // content item of the response, hence the second parse. Under std::async an exception from a
    // missing field surfaces at get() on the test thread.
    Json callers(std::stop_token stop = {}) {
        const Json params{{"name", "entity_callers_list"}, {"arguments", {{"id", kTarget}, {"confidence", "inferred"}}}};
        const Json out = dispatch_tool_call(*server, 1, &params, std::move(stop));
        return base::parse_json(out.at("result").at("content").at(0).at("text").get<std::string>()).value();
    }

    // Unwraps the envelope in the same way as callers(), but leaves the arguments to the test and
    // passes an empty stop token.
    Json paths(const Json& arguments) {
        const Json params{{"name", "entity_execution_path_list"}, {"arguments", arguments}};
        const Json out = dispatch_tool_call(*server, 1, &params, {});
        return base::parse_json(out.at("result").at("content").at(0).at("text").get<std::string>()).value();
    }

    // A caller with one fresh site and a cached answer of no edges: each dispatch of it is a hit.
    void cached_caller(const std::string& id) {
        index.entity({.id = id, .content_hash = "h"});
        index.site({.caller = id, .caller_hash = "h", .key = "k", .callee_expr = "nothing"});
        // The first four values are the parts of the cache key: caller, content hash, model and
        // prompt version. They have to equal what the server looks up, kModel included, or the hit
        // becomes a miss. The text '{}' reads as an answer without edges.
        index.sql("INSERT INTO inferred_edge_cache VALUES ('" + id + "', 'h', '" + kModel +
                  "', 'inferred-calls-v1', '{}', 0.0, 0, 'unix:1', 'unix:1')");
    }

    void wait_for_requests(std::size_t n) {
        // Polls for up to 2000 x 5 ms, about 10 seconds. A request is counted while its answer is
        // still held, so a test can go on as soon as the leader has reached the endpoint. The
        // exact comparison afterwards also catches a surplus request.
        for (int i = 0; i < 2000 && endpoint.requests().size() < n; ++i) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(endpoint.requests().size(), n);
    }

    // Until the second identical call waits on the leader's channel.
    void wait_for_follower() {
        // Without this wait the gate could open before the second call has joined, and that call
        // would then find the cached row and count as a hit, not as a coalesced call.
        for (int i = 0; i < 2000 && server->inferred_inflight->waiting_followers() < 1; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(server->inferred_inflight->waiting_followers(), 1u);
    }

    // Reads the first column of the first row through the index's own connection, so it sees what
    // the writer has committed. The query must return a row, which COUNT(*) does even for an empty
    // table.
    std::int64_t count(const std::string& sql) {
        auto stmt = index.conn().prepare(sql).value();
        EXPECT_TRUE(stmt.step().value());
        return stmt.column_int64(0).value();
    }
};

TEST_F(InferredTierTest, IdenticalOverlappingCallsShareOneRequestAndThenTheCache) {
    with_llm();
    answer({.body = chat_reply(kEdgeToTarget)}, true);
    auto first = std::async(std::launch::async, [&] { return callers(); });
    // The second call starts only after the first has reached the endpoint, which fixes the first
    // as the leader.
    wait_for_requests(1);
    auto second = std::async(std::launch::async, [&] { return callers(); });
    wait_for_follower();
    gate.open();
    const Json a = first.get();
    const Json b = second.get();
    ASSERT_EQ(a.at("ok"), true) << a;
    ASSERT_EQ(b.at("ok"), true) << b;
    EXPECT_EQ(endpoint.requests().size(), 1u);
    // Only the follower counts itself as coalesced; this is how the two envelopes differ in their
    // counters here.
    EXPECT_EQ(a.at("stats_delta").at("inferred_dispatch_coalesced_total"), 0);
    EXPECT_EQ(b.at("stats_delta").at("inferred_dispatch_coalesced_total"), 1);
    // Both envelopes report the shared dispatch in full, so 30 tokens and a cost of 0.25 appear
    // twice for one request. Adding up envelopes would count coalesced work more than once.
    for (const Json* envelope : {&a, &b}) {
        const Json& stats = envelope->at("stats_delta");
        // Counters that are zero are sent as well, so a new counter changes this number.
        EXPECT_EQ(stats.size(), 13u);
        EXPECT_EQ(stats.at("inferred_dispatch_misses_total"), 1);
        EXPECT_EQ(stats.at("inferred_edges_materialized_total"), 1);
        EXPECT_EQ(stats.at("inferred_candidate_callers_considered"), 1);
        EXPECT_EQ(stats.at("inferred_tokens_total"), 30);
        EXPECT_EQ(stats.at("inferred_tokens_cached_input"), 4);
        EXPECT_EQ(stats.at("inferred_cost_usd"), 0.25);
        ASSERT_EQ(envelope->at("result").at("callers").size(), 1u) << *envelope;
        EXPECT_EQ(envelope->at("result").at("callers").at(0).at("entity").at("id"), kCaller);
        EXPECT_EQ(envelope->at("result").at("callers").at(0).at("edge_confidence"), "inferred");
    }
    EXPECT_EQ(server->inferred_inflight->size(), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inferred_edge_cache"), 1);

    // With the row cached and nothing in flight, this call asks the endpoint for nothing. The edge
    // exists already, so it is found again but not written a second time.
    const Json third = callers();
    EXPECT_EQ(third.at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1) << third;
    EXPECT_EQ(third.at("stats_delta").at("inferred_dispatch_misses_total"), 0);
    EXPECT_EQ(third.at("stats_delta").at("inferred_edges_materialized_total"), 0); // already there
    EXPECT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE confidence = 'inferred'"), 1);
}

TEST_F(InferredTierTest, ALateLeaderServesTheRowAnEarlierLeaderStored) {
    with_llm();
    // The lookup is read before any answer is cached; the earlier leader's row lands meanwhile.
    auto lookup = load_inferred_lookup(*server, kCaller, kModel);
    // The missing cached row is the precondition here: this lookup on its own says that a request
    // is needed.
    ASSERT_TRUE(lookup.ok() && lookup.value() && !lookup.value()->cached);
    index.sql(std::string("INSERT INTO inferred_edge_cache VALUES ('") + kCaller + "', 'hc', '" + kModel +
              "', 'inferred-calls-v1', '" + kEdgeToTarget + "', 0.25, 30, 'unix:1', 'unix:1')");
    const Json arguments = Json::object();
    const ToolCall call{*server, arguments, {}};
    // Copied out first because the call below moves the whole lookup.
    storage::cache::InferredEdgeCacheKey key = lookup.value()->cache_key;
    // Nothing else is in flight, so this call leads. It has to look at the cache again after
    // taking the lead; trusting the old lookup would send a second request for an answer that is
    // already stored.
    InferredDispatchOutcome outcome = coalesced_inferred_dispatch(call, std::move(*lookup.value()), std::move(key), *server->llm);
    ASSERT_TRUE(std::holds_alternative<InferredDispatchStats>(outcome));
    const auto& stats = std::get<InferredDispatchStats>(outcome);
    // The result counts as a hit, with no miss, and the stored answer still yields its edge.
    EXPECT_EQ(stats.cache_hits, 1u);
    EXPECT_EQ(stats.misses, 0u);
    EXPECT_EQ(stats.edges_materialized, 1u);
    EXPECT_EQ(endpoint.requests().size(), 0u);
    EXPECT_EQ(server->inferred_inflight->size(), 0u);
}

TEST_F(InferredTierTest, ALeadersFailureReachesItsFollowerAndIsNotCached) {
    struct Case {
        CannedReply reply;
        const char* code;
        bool invalid_json;
    } cases[] = {
        {{.status = 500, .body = R"({"error":{"message":"boom"}})"}, "llm-provider-error", false},
        {{.body = chat_reply("this is not json")}, "llm-invalid-json", true},
    };
    with_llm();
    // Runs across both cases because the endpoint keeps its whole request list.
    std::size_t requests = 0;
    for (const auto& c : cases) {
        answer(c.reply, true);
        auto first = std::async(std::launch::async, [&] { return callers(); });
        wait_for_requests(++requests);
        auto second = std::async(std::launch::async, [&] { return callers(); });
        wait_for_follower();
        gate.open();
        const Json a = first.get();
        const Json b = second.get();
        EXPECT_EQ(a.at("error").at("code"), c.code) << a;
        // A failure reaches the follower whole, counters included. This differs from a success,
        // where the follower reports a coalesced count of its own.
        EXPECT_EQ(a, b);
        EXPECT_EQ(endpoint.requests().size(), requests);
        // An unusable answer has still been paid for, so the miss and its 30 tokens are reported
        // with the error. The diagnostic repeats the error message and carries the usage.
        if (c.invalid_json) {
            EXPECT_EQ(a.at("error").at("retryable"), true);
            EXPECT_EQ(a.at("stats_delta").at("llm_invalid_json_total"), 1);
            EXPECT_EQ(a.at("stats_delta").at("inferred_dispatch_misses_total"), 1);
            EXPECT_EQ(a.at("stats_delta").at("inferred_tokens_total"), 30);
            ASSERT_EQ(a.at("diagnostics").size(), 1u);
            EXPECT_EQ(a.at("diagnostics").at(0).at("code"), "QKRN-LLM-INVALID-JSON");
            EXPECT_EQ(a.at("diagnostics").at(0).at("message"), a.at("error").at("message"));
            EXPECT_EQ(a.at("diagnostics").at(0).at("usage").at("tokens_total"), 30);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM inferred_edge_cache"), 0);
        // Nothing was cached, so the next call asks again.
        answer({.body = chat_reply(R"({"edges":[]})")});
        EXPECT_EQ(callers().at("ok"), true);
        EXPECT_EQ(endpoint.requests().size(), ++requests);
        // The retry above cached an empty answer. If that row stayed, the next case would be a
        // cache hit and its first request would never arrive.
        index.sql("DELETE FROM inferred_edge_cache");
        // If the gate stayed open, the next leader could finish before its follower joins.
        gate.close();
    }
}

// The stop goes to the leader's token alone; the follower runs with an empty token and must still
// return.
TEST_F(InferredTierTest, AStoppedLeaderWakesItsFollowerAtOnce) {
    with_llm();
    answer({.body = chat_reply(kEdgeToTarget)}, true);
    std::stop_source leader_stop;
    auto first = std::async(std::launch::async, [&] { return callers(leader_stop.get_token()); });
    wait_for_requests(1);
    auto second = std::async(std::launch::async, [&] { return callers(); });
    wait_for_follower();
    // The follower gets 10 seconds below, half of what the gate can hold, so a timely answer comes
    // from the stop and not from the endpoint's reply.
    leader_stop.request_stop();
    // The follower answers while the endpoint still holds the leader's request.
    ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
    const Json b = second.get();
    EXPECT_EQ(b.at("error"), Json({{"code", "inferred-dispatch-cancelled"},
                                   {"message", "inferred dispatch owner ended before broadcasting a result"},
                                   {"retryable", true}}));
    // Waits for the stopped leader to finish; its own result is not checked. Only after that does
    // the empty map show that no entry was left behind.
    first.get();
    EXPECT_EQ(server->inferred_inflight->size(), 0u);
    gate.open();
    answer({.body = chat_reply(kEdgeToTarget)});
    // The stopped leader cached nothing, so the same call is a miss again and makes the second
    // request.
    EXPECT_EQ(callers().at("stats_delta").at("inferred_dispatch_misses_total"), 1);
    EXPECT_EQ(endpoint.requests().size(), 2u);
}

TEST_F(InferredTierTest, AFollowerGivesUpOnASlowLeaderWhichStillCaches) {
    with_llm();
    // Has to be shorter than the time the leader is held, so that the follower reaches its
    // deadline first.
    server->inferred_follower_wait = 50ms;
    answer({.body = chat_reply(kEdgeToTarget)}, true);
    auto first = std::async(std::launch::async, [&] { return callers(); });
    wait_for_requests(1);
    // Runs on the test thread, since this call returns by itself once its 50 ms are over while the
    // gate is still closed.
    const Json b = callers();
    EXPECT_EQ(b.at("error"), Json({{"code", "inferred-dispatch-timeout"},
                                   {"message", "timed out waiting for in-flight inferred dispatch"},
                                   {"retryable", true}}));
    gate.open();
    EXPECT_EQ(first.get().at("ok"), true);
    // The follower's timeout does not cancel the leader, whose answer was stored, so one request
    // serves the later call too.
    EXPECT_EQ(callers().at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1);
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

TEST_F(InferredTierTest, TheGatesOfAMissComeInOrderAndAHitPassesThemAll) {
    // Disabled: a miss is refused, a cached answer is still served.
    with_llm(false);
    // The call site is there but no row is cached, so this is a miss and the switch refuses it.
    EXPECT_EQ(callers().at("error").at("message"), "LLM inferred-edge dispatch is disabled and no cache row is available");
    index.sql(std::string("INSERT INTO inferred_edge_cache VALUES ('") + kCaller + "', 'hc', '" + kModel +
              "', 'inferred-calls-v1', '" + kEdgeToTarget + "', 0.1, 7, 'unix:1', 'unix:1')");
    const Json hit = callers();
    ASSERT_EQ(hit.at("ok"), true) << hit;
    EXPECT_EQ(hit.at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1);
    EXPECT_EQ(hit.at("stats_delta").at("inferred_edges_materialized_total"), 1);
    // A hit also renews last_accessed_at, which the row above was inserted with as 'unix:1'.
    EXPECT_EQ(count("SELECT COUNT(*) FROM inferred_edge_cache WHERE last_accessed_at <> 'unix:1'"), 1);

    // An estimate past the ceiling: refused with no request, and the latch then refuses any miss.
    with_llm(true, 10);
    // Removes the row so that the next call is a miss and reaches the ceiling of 10 tokens.
    index.sql("DELETE FROM inferred_edge_cache");
    const Json refused = callers();
    EXPECT_EQ(refused.at("error").at("code"), "token-ceiling-exceeded") << refused;
    // The refusal carries this one counter alone, not the full set that a finished dispatch
    // reports.
    EXPECT_EQ(refused.at("stats_delta"), Json({{"token_ceiling_exceeded_total", 1}}));
    EXPECT_TRUE(server->token_budget->is_exhausted());
    EXPECT_EQ(endpoint.requests().size(), 0u);
    // The latched budget still serves a cached answer.
    index.sql(std::string("INSERT INTO inferred_edge_cache VALUES ('") + kCaller + "', 'hc', '" + kModel +
              "', 'inferred-calls-v1', '{}', 0.1, 7, 'unix:1', 'unix:1')");
    EXPECT_EQ(callers().at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1);

    // A caller withheld from briefings is counted and skipped before anything else.
    index.sql(std::string("UPDATE entities SET properties = '{\"briefing_blocked\":\"secret_detected\"}' WHERE id = '") +
              kCaller + "'");
    // The cached row from the step above is still in place, yet no hit is counted: the block is
    // tested before the cache is used.
    const Json blocked = callers();
    EXPECT_EQ(blocked.at("stats_delta").at("inferred_dispatch_briefing_blocked_total"), 1) << blocked;
    EXPECT_EQ(blocked.at("stats_delta").at("inferred_dispatch_cache_hits_total"), 0);
}

TEST_F(InferredTierTest, AnAnswerOverTheCeilingIsChargedButNothingIsWritten) {
    with_llm(true, 20'000);
    // The estimate fits; the 30'000 tokens the endpoint reports do not.
    answer({.body = chat_reply(kEdgeToTarget, 30'000)});
    // The ceiling is checked a second time, against the reported usage, once the answer is in. The
    // request has gone out by then, but neither the cache row nor the edge may be stored.
    EXPECT_EQ(callers().at("error").at("code"), "token-ceiling-exceeded");
    EXPECT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM inferred_edge_cache"), 0);
    // Counts edges of every confidence; this works because the fixture starts with none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 0);
}

TEST_F(InferredTierTest, WhatTheWriterKeepsOfAnAnswer) {
    with_llm();
    // One target missing from the index, one already joined by a resolved edge; the whole answer
    // is cached as it came.
    index.entity({.id = "p:function:m.other", .name = "m.other", .short_name = "other"});
    index.edge({.kind = "calls", .from = kCaller, .to = "p:function:m.other"});
    // The three edges share the site key k1 and differ in their target, so each meets a different
    // fate: unknown target, static duplicate, new edge. The three counters below each account for
    // one of them.
    const std::string answer_text = std::string(R"({"edges":[{"site_key":"k1","target_id":"p:function:gone"},)") +
                                    R"({"site_key":"k1","target_id":"p:function:m.other"},)" +
                                    R"({"site_key":"k1","target_id":")" + kTarget + R"("}]})";
    answer({.body = chat_reply(answer_text)});
    const Json stats = callers().at("stats_delta");
    EXPECT_EQ(stats.at("inferred_unresolved_targets_dropped_total"), 1) << stats;
    EXPECT_EQ(stats.at("inferred_edges_skipped_static_duplicates_total"), 1);
    EXPECT_EQ(stats.at("inferred_edges_materialized_total"), 1);
    auto stmt = index.conn().prepare("SELECT result_json, token_count, created_at = last_accessed_at FROM inferred_edge_cache").value();
    ASSERT_TRUE(stmt.step().value());
    // The text is kept byte for byte, dropped and skipped edges included, because a later hit
    // builds its edges from it.
    EXPECT_EQ(stmt.column_text(0).value(), answer_text);
    EXPECT_EQ(stmt.column_int64(1).value(), 30);
    // SQLite yields 1 for a true comparison: a new row starts with both times equal.
    EXPECT_EQ(stmt.column_int64(2).value(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE confidence = 'inferred' AND json_extract(properties, "
                    "'$.inference_cache_key') = 'p:function:m.run|hc|test/model|inferred-calls-v1'"),
              1);
}

TEST_F(InferredTierTest, APathWalkFollowsTheEdgesItsRootWasJustGiven) {
    with_llm();
    // The index holds no edge yet, so the root has to be dispatched and its new edge committed
    // before the walk reads its neighbours. At depth 1 the target is on the last level and is not
    // dispatched itself.
    const Json walked = paths({{"id", kCaller}, {"confidence", "inferred"}, {"max_depth", 1}});
    ASSERT_EQ(walked.at("ok"), true) << walked;
    EXPECT_EQ(walked.at("result").at("paths"), Json::array({Json::array({kCaller, kTarget})}));
    EXPECT_EQ(walked.at("result").at("scope_excludes"), Json::array());
    EXPECT_EQ(walked.at("result").at("edge_count_visited"), 1);
    EXPECT_EQ(walked.at("stats_delta").size(), 13u);
    EXPECT_EQ(walked.at("stats_delta").at("inferred_dispatch_misses_total"), 1);
    EXPECT_EQ(walked.at("stats_delta").at("inferred_edges_materialized_total"), 1);
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

TEST_F(InferredTierTest, APathWalkDispatchesEachExpandedNodeOnce) {
    // With the provider switched off only cached answers succeed, so the counts below come from
    // hits alone.
    with_llm(false);
    // r calls A and B, both call D: D is expanded twice and dispatched once; E, on the last level,
    // is never dispatched.
    for (const char* id : {"r", "A", "B", "D", "E"}) cached_caller(id);
    for (auto [from, to] : {std::pair{"r", "A"}, {"r", "B"}, {"A", "D"}, {"B", "D"}, {"D", "E"}})
        index.edge({.kind = "calls", .from = from, .to = to});
    const Json walked = paths({{"id", "r"}, {"confidence", "inferred"}, {"max_depth", 3}});
    ASSERT_EQ(walked.at("ok"), true) << walked;
    // The four hits are r, A, B and D. E has a cached row too, so dispatching it would make this
    // five.
    EXPECT_EQ(walked.at("stats_delta").at("inferred_dispatch_cache_hits_total"), 4);
    // r-A, r-B, A-D and B-D are visited once and D-E twice, once below each parent, which makes 6.
    // Each followed edge also yields a path, so prefixes such as r-A are listed beside the full
    // ones.
    EXPECT_EQ(walked.at("result").at("edge_count_visited"), 6);
    EXPECT_EQ(walked.at("result").at("paths").size(), 6u);
    EXPECT_EQ(walked.at("result").at("paths").at(0), Json::parse(R"(["r","A","D","E"])"));
    EXPECT_EQ(walked.at("truncation_reason"), nullptr);

    // A dispatch that fails on the way ends the walk with its error and no counters.
    index.sql("UPDATE inferred_edge_cache SET result_json = 'broken' WHERE caller_entity_id = 'D'");
    const Json failed = paths({{"id", "r"}, {"confidence", "inferred"}, {"max_depth", 3}});
    EXPECT_EQ(failed.at("error").at("code"), "llm-invalid-json") << failed;
    // The hits counted before D was reached are discarded with the failed walk.
    EXPECT_EQ(failed.at("stats_delta"), Json::object());
    EXPECT_EQ(paths({{"id", "nobody"}, {"confidence", "inferred"}}).at("error").at("code"), "entity-not-found");
}

TEST_F(InferredTierTest, APathWalkStopsExpandingOnceTheEdgeCapTrips) {
    with_llm(false);
    // Fewer than r's five outgoing edges, so the cap trips while the root is being expanded.
    server->execution_path_max_edges = 3;
    cached_caller("r");
    cached_caller("X");
    for (const char* to : {"a", "b", "c", "d", "e"}) {
        index.entity({.id = to});
        index.edge({.kind = "calls", .from = "r", .to = to});
    }
    // X has a cached answer and hangs below e, one of the followed nodes. Expanding e after the
    // cap has tripped would lead on to X and show up as a second cache hit.
    index.edge({.kind = "calls", .from = "e", .to = "X"});
    const Json walked = paths({{"id", "r"}, {"confidence", "inferred"}, {"max_depth", 3}});
    ASSERT_EQ(walked.at("ok"), true) << walked;
    // The last three of r's five edges are followed, the fourth from the end only counted, and
    // nothing pushed is expanded afterwards.
    EXPECT_EQ(walked.at("truncation_reason"), "edge-cap");
    // Three followed edges plus the one that trips the cap; only the three followed ones give
    // paths.
    EXPECT_EQ(walked.at("result").at("edge_count_visited"), 4);
    EXPECT_EQ(walked.at("result").at("paths").size(), 3u);
    EXPECT_EQ(walked.at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1);
}

} // namespace
} // namespace quillmark::mcp::tools::summary
