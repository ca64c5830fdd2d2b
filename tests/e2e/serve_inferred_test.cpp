// The inferred tier over `quillmark serve` on a project the fixture plug-in indexed, against a
// loopback chat endpoint that counts requests and holds or fails answers: identical calls sent
// back to back share one request, a held failure reaches both, a cancelled leader frees its
// follower, edits and restarts change what is cached and what may be asked, a source edited
// since analysis is not asked about, and the path walk follows what its root was just given.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/fake_http_server.h"
#include "support/must.h"
#include "support/serve_session.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
using analyze::testing::AnalyzeProject;
using base::Json;

// The ids of two separate caller and target pairs, a.run with b.helper and c.other with d.tool. A
// test can have the first pair cached while the second has not been asked about.
constexpr const char* kCaller = "fixture:function:a.run";
constexpr const char* kInferredTarget = "fixture:function:b.helper";
constexpr const char* kOtherCaller = "fixture:function:c.other";
constexpr const char* kOtherTarget = "fixture:function:d.tool";
// Uses id 0, which leaves the ids from 1 up to the tests.
constexpr std::string_view kInferredInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// A chat completion whose content is handed over as text, so JSON meant for the reader of the
// edges arrives as a string inside JSON. The usage adds up, 20 + 10 = 30, and 30 is what the token
// counter is checked against.
std::string chat_reply(const std::string& content) {
    return base::dump_compact(Json{{"id", "gen-1"},
                                   {"model", "m"},
                                   {"choices", Json::array({{{"message", {{"content", content}}}}})},
                                   {"usage", {{"prompt_tokens", 20}, {"completion_tokens", 10}, {"total_tokens", 30}, {"cost", 0.5}}}});
}

std::string edge_to(const std::string& target) { return R"({"edges":[{"target_id":")" + target + R"("}]})"; }

// Naming the inferred confidence is what lets the call reach the endpoint when nothing is cached.
Json inferred_callers_of(const char* target) { return Json{{"id", target}, {"confidence", "inferred"}}; }

// The endpoint: answers what the test set, after holding it until released when asked to.
class ChatEndpoint {
public:
    // The handler counts as a request before it waits, which lets a test see a request that is
    // still unanswered. Waiting gives up the mutex, so answer and release can run meanwhile. The
    // reply is read after the wait, so a held request gets the reply set last, and after 20
    // seconds it is answered even without a release.
    ChatEndpoint()
        : m_server([this](const RecordedRequest&) {
              std::unique_lock lock(m_mutex);
              m_changed.wait_for(lock, 20s, [this] { return !m_hold; });
              return m_reply;
          }) {}

    // Sets the reply for requests still held as well as for new ones. Passing hold as false does
    // not wake a waiting handler; that takes release.
    void answer(CannedReply reply, bool hold) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
        m_hold = hold;
    }
    // Changes the flag under the mutex and then wakes all waiting handlers. Later requests are not
    // held either, until answer asks for it again.
    void release() {
        std::lock_guard lock(m_mutex);
        m_hold = false;
        m_changed.notify_all();
    }
    std::size_t requests() const { return m_server.requests().size(); }
    // Polls up to 4000 times 5 ms, about 20 seconds. The final comparison is for equality, so one
    // request too many fails just like one too few.
    bool wait_for_requests(std::size_t n) const {
        for (int i = 0; i < 4000 && requests() < n; ++i) std::this_thread::sleep_for(5ms);
        return requests() == n;
    }
    std::string url() const { return m_server.base_url() + "/v1"; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    CannedReply m_reply;
    bool m_hold = false;
    // Declared last, so the mutex, condition and reply its handler uses exist before the server
    // starts and are destroyed after it.
    FakeHttpServer m_server;
};

struct InferredProject {
    AnalyzeProject project;
    ChatEndpoint endpoint;

    // Each caller sits in another file than its target. The project is analysed here without a
    // configuration; a test calls configure before it opens a Session.
    InferredProject() {
        project.install_plugin("fixture");
        project.put("a.fx", "def run\ncall helper\n");
        project.put("b.fx", "def helper\n");
        project.put("c.fx", "def other\ncall tool\n");
        project.put("d.fx", "def tool\n");
        analyze();
    }

    void analyze() {
        const auto analyzed = project.analyze({});
        EXPECT_EQ(analyzed.status, 0) << analyzed.err;
    }

    // llm_extra goes inside the llm section, so its lines need two spaces of indentation and a
    // newline. The endpoint's port is known only at run time, which is why the file is written by
    // code. Tests open a new Session after a change here.
    void configure(const std::string& llm_extra = "", bool enabled = true) {
        project.put("quillmark.yaml", "serve:\n  mcp:\n    enable_write_tools: true\nllm:\n  enabled: " +
                                          std::string(enabled ? "true" : "false") +
                                          "\n  provider: openrouter\n  allow_live_provider: true\n" + llm_extra +
                                          "  openrouter:\n    endpoint_url: " + endpoint.url() + "\n");
    }
};

// One serve session with its answers read by id.
class Session {
public:
    // Completes the MCP handshake: initialize and the initialized notification go out together,
    // and the answer to id 0 is read before a test sends its first call.
    explicit Session(const AnalyzeProject& project)
        : m_serve({"--path", project.root().string()}, options()) {
        EXPECT_TRUE(m_serve.write(std::string(kInferredInitialize) + "\n" +
                                  R"({"jsonrpc":"2.0","method":"notifications/initialized"})" + "\n"));
        EXPECT_TRUE(answer(0).contains("result"));
    }
    // Ends the program and waits for it, so a test that puts a Session in a block knows the
    // process is gone when the block closes. It also makes an unclean exit fail the test.
    ~Session() {
        m_serve.close_stdin();
        EXPECT_EQ(m_serve.wait(), 0) << m_serve.err();
    }

    void send(const std::string& bytes) { EXPECT_TRUE(m_serve.write(bytes)); }
    // Waits until a second call of the same caller has joined the first one's request in flight,
    // whatever the machine's speed.
    void await_follower() {
        // This depends on the debug level that options sets for the module; without it the line
        // would not be expected in the log.
        EXPECT_TRUE(m_serve.wait_for_stderr("following the in-flight inferred dispatch")) << m_serve.err();
    }
    void call(int id, const std::string& tool, const Json& arguments) { send(tool_call_line(id, tool, arguments)); }
    // The answer of `id`, reading lines until it came.
    Json answer(int id) {
        // Answers may come in another order than the calls. If 2 arrives while 1 is wanted, it is
        // stored and handed out when asked for, without reading again. Lines are keyed by an
        // integer id, so ids must not be reused within a session.
        while (!m_answers.contains(id)) {
            auto line = m_serve.read_line();
            if (!line) {
                ADD_FAILURE() << "no answer for " << id << ": " << m_serve.err();
                return Json();
            }
            const Json parsed = must(base::parse_json(*line), "answer line");
            m_answers[parsed.at("id").get<int>()] = parsed;
        }
        return m_answers.at(id);
    }
    Json envelope(int id) { return tool_envelope(answer(id)); }

private:
    static ProgramOptions options() {
        ProgramOptions options;
        // The key is a dummy for the loopback endpoint. The log setting is what makes the line
        // await_follower waits for appear.
        options.env = {{"OPENROUTER_API_KEY", "sk-test"}, {"QUILLMARK_LOG", "quillmark_mcp::tools::summary=debug"}};
        return options;
    }
    ServeSession m_serve;
    std::map<int, Json> m_answers;
};

TEST(ServeInferred, BackToBackCallsShareOneRequestAndThenTheCache) {
    InferredProject p;
    p.configure();
    p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, true);
    Session session(p.project);
    // Both calls go out in one write, and the endpoint holds its answer, so the second is meant to
    // find the first still in flight.
    session.send(tool_call_line(1, "entity_callers_list", inferred_callers_of(kInferredTarget)) +
                 tool_call_line(2, "entity_callers_list", inferred_callers_of(kInferredTarget)));
    ASSERT_TRUE(p.endpoint.wait_for_requests(1));
    // Must come before release. If the answer were let go earlier, the second call could arrive
    // after the edge was stored and be a cache hit instead of a shared request.
    session.await_follower();
    p.endpoint.release();
    const Json a = session.envelope(1);
    const Json b = session.envelope(2);
    ASSERT_EQ(a.at("ok"), true) << a;
    ASSERT_EQ(b.at("ok"), true) << b;
    EXPECT_EQ(p.endpoint.requests(), 1u);
    // Which of the two calls leads is not fixed, so the counters are added: one call followed, the
    // other did not, 0 + 1 = 1.
    EXPECT_EQ(a.at("stats_delta").at("inferred_dispatch_coalesced_total").get<int>() +
                  b.at("stats_delta").at("inferred_dispatch_coalesced_total").get<int>(),
              1);
    // Leader and follower report the same figures: one miss, one edge and 30 tokens each, although
    // a single request was made. Adding these across calls would count that request twice.
    for (const Json* e : {&a, &b}) {
        EXPECT_EQ(e->at("stats_delta").size(), 13u);
        EXPECT_EQ(e->at("stats_delta").at("inferred_dispatch_misses_total"), 1);
        EXPECT_EQ(e->at("stats_delta").at("inferred_edges_materialized_total"), 1);
        EXPECT_EQ(e->at("stats_delta").at("inferred_tokens_total"), 30);
        ASSERT_EQ(e->at("result").at("callers").size(), 1u) << *e;
        EXPECT_EQ(e->at("result").at("callers").at(0).at("entity").at("id"), kCaller);
        EXPECT_EQ(e->at("result").at("callers").at(0).at("edge_confidence"), "inferred");
    }
    // Sent after both answers are in, so the edge is stored by now; the request count stays at 1.
    session.call(3, "entity_callers_list", inferred_callers_of(kInferredTarget));
    EXPECT_EQ(session.envelope(3).at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1);
    EXPECT_EQ(p.endpoint.requests(), 1u);
}

TEST(ServeInferred, AHeldFailureReachesBothCallsAndARetryAsksAgain) {
    struct Case {
        CannedReply reply;
        const char* code;
    } cases[] = {
        {{.status = 500, .body = R"({"error":{"message":"boom"}})"}, "llm-provider-error"},
        {{.body = chat_reply("no json here")}, "llm-invalid-json"},
    };
    // A new project and endpoint per case, so that neither stored edges nor the request count
    // carry over.
    for (const auto& c : cases) {
        InferredProject p;
        p.configure();
        p.endpoint.answer(c.reply, true);
        Session session(p.project);
        session.send(tool_call_line(1, "entity_callers_list", inferred_callers_of(kInferredTarget)) +
                     tool_call_line(2, "entity_callers_list", inferred_callers_of(kInferredTarget)));
        ASSERT_TRUE(p.endpoint.wait_for_requests(1));
        session.await_follower();
        p.endpoint.release();
        const Json a = session.envelope(1);
        EXPECT_EQ(a.at("error").at("code"), c.code) << a;
        // The whole envelope is compared, so the follower must get the same error, diagnostics and
        // counters as the leader.
        EXPECT_EQ(session.envelope(2), a);
        if (std::string(c.code) == "llm-invalid-json") {
            EXPECT_EQ(a.at("diagnostics").at(0).at("code"), "QKRN-LLM-INVALID-JSON");
            EXPECT_EQ(a.at("stats_delta").at("llm_invalid_json_total"), 1);
        }
        // Set before the retry is sent. A failure must not be remembered as a result: the same
        // call asks again, succeeds and brings the count to 2.
        p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, false);
        session.call(3, "entity_callers_list", inferred_callers_of(kInferredTarget));
        EXPECT_EQ(session.envelope(3).at("ok"), true);
        EXPECT_EQ(p.endpoint.requests(), 2u);
    }
}

TEST(ServeInferred, ACancelledLeaderFreesItsFollower) {
    InferredProject p;
    p.configure();
    p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, true);
    Session session(p.project);
    // The first call leads: its request is at the endpoint before the second is sent.
    session.call(1, "entity_callers_list", inferred_callers_of(kInferredTarget));
    // Fixes the roles: call 1 is known to have its request out before call 2 exists, so cancelling
    // 1 hits the leader.
    ASSERT_TRUE(p.endpoint.wait_for_requests(1));
    session.call(2, "entity_callers_list", inferred_callers_of(kInferredTarget));
    session.await_follower();
    // A notification has no id and gets no answer of its own; the effect shows in the answer to
    // request 1.
    session.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})" "\n");
    EXPECT_EQ(session.answer(1).at("error").at("code"), -32800);
    // Answered while the endpoint still holds the leader's request.
    EXPECT_EQ(session.envelope(2).at("error"),
              Json({{"code", "inferred-dispatch-cancelled"},
                    {"message", "inferred dispatch owner ended before broadcasting a result"},
                    {"retryable", true}}));
    // The new reply clears the hold but wakes nobody, so release follows to let go of the handler
    // still waiting for the cancelled leader.
    p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, false);
    p.endpoint.release();
    session.call(3, "entity_callers_list", inferred_callers_of(kInferredTarget));
    // A miss, not a hit: the cancelled request left nothing in the cache. The total of 2 is the
    // leader's and this one, so the follower sent none.
    EXPECT_EQ(session.envelope(3).at("stats_delta").at("inferred_dispatch_misses_total"), 1);
    EXPECT_EQ(p.endpoint.requests(), 2u);
}

TEST(ServeInferred, EditsAndRestartsDecideWhatIsCachedAndWhatMayBeAsked) {
    InferredProject p;
    p.configure();
    p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, false);
    {
        // The block ends this session before the index is queried and analysed again.
        Session session(p.project);
        session.call(1, "entity_callers_list", inferred_callers_of(kInferredTarget));
        EXPECT_EQ(session.envelope(1).at("stats_delta").at("inferred_dispatch_misses_total"), 1);
    }
    // Read before the re-analysis, to show afterwards that the stored key has changed.
    const std::string before = p.project.query(
        std::string("SELECT json_extract(properties, '$.inference_cache_key') FROM edges WHERE confidence = 'inferred'"));
    // A blank line inside the function changes its content but not what it calls. Analysing again
    // keeps the index in step with the file, so the next call is a plain miss and not content
    // drift.
    p.project.put("a.fx", "def run\n\ncall helper\n");
    p.analyze();
    {
        Session session(p.project);
        session.call(1, "entity_callers_list", inferred_callers_of(kInferredTarget));
        EXPECT_EQ(session.envelope(1).at("stats_delta").at("inferred_dispatch_misses_total"), 1);
    }
    EXPECT_EQ(p.endpoint.requests(), 2u);
    const std::string hash = p.project.query(std::string("SELECT content_hash FROM entities WHERE id = '") + kCaller + "'");
    const std::string after = p.project.query(
        std::string("SELECT json_extract(properties, '$.inference_cache_key') FROM edges WHERE confidence = 'inferred'"));
    EXPECT_NE(after, before);
    // The key joins the caller's id, its content hash, the model name and a version tag with bars.
    // A new hash therefore makes a new key, and the edge stored for the old text no longer
    // answers.
    EXPECT_EQ(after, std::string(kCaller) + "|" + hash + "|anthropic/claude-sonnet-4.6|inferred-calls-v1");

    // A ceiling of one token stops new requests but not cached answers: call 1 is a hit, call 2
    // would have to ask and is refused before anything is sent, which the unchanged count of 2
    // confirms.
    p.configure("  session_token_ceiling: 1\n");
    {
        Session session(p.project);
        session.call(1, "entity_callers_list", inferred_callers_of(kInferredTarget));
        session.call(2, "entity_callers_list", inferred_callers_of(kOtherTarget));
        EXPECT_EQ(session.envelope(1).at("stats_delta").at("inferred_dispatch_cache_hits_total"), 1);
        const Json refused = session.envelope(2);
        EXPECT_EQ(refused.at("error").at("code"), "token-ceiling-exceeded") << refused;
        EXPECT_EQ(refused.at("stats_delta").at("token_ceiling_exceeded_total"), 1);
    }
    EXPECT_EQ(p.endpoint.requests(), 2u);

    // With the model switched off, the two pairs fail for different reasons: the first has a
    // cached row but no writer, the second has no row at all.
    p.configure("", false);
    {
        Session session(p.project);
        session.call(1, "entity_callers_list", inferred_callers_of(kInferredTarget));
        session.call(2, "entity_callers_list", inferred_callers_of(kOtherTarget));
        EXPECT_EQ(session.envelope(1).at("error").at("message"),
                  "LLM inferred-edge dispatch is disabled and no writer is available");
        EXPECT_EQ(session.envelope(2).at("error").at("message"),
                  "LLM inferred-edge dispatch is disabled and no cache row is available");
    }
    (void)kOtherCaller;
}

TEST(ServeInferred, ASourceChangedSinceAnalysisIsNotAskedAbout) {
    InferredProject p;
    p.configure();
    p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, false);
    // Written after the analysis that InferredProject ran, and not analysed again, so the file and
    // the index disagree. Blanks at the end of a line are enough, because the check looks at
    // bytes.
    p.project.put("a.fx", "def run\ncall helper   \n"); // same statements, other bytes
    Session session(p.project);
    session.call(1, "entity_callers_list", inferred_callers_of(kInferredTarget));
    const Json drifted = session.envelope(1);
    EXPECT_EQ(drifted.at("error").at("code"), "content-drift") << drifted;
    // Repeating the same call cannot help while the file and the index differ.
    EXPECT_EQ(drifted.at("error").at("retryable"), false);
    // The drift is found before the request is made, so no outdated source leaves for the
    // endpoint.
    EXPECT_EQ(p.endpoint.requests(), 0u);
}

// The walk starts at the caller, with no inferred edge stored yet. The root has to be asked about
// first, and the new edge must then be seen by the same call, not just by the next one.
TEST(ServeInferred, APathWalkFollowsTheEdgeItsRootWasJustGiven) {
    InferredProject p;
    p.configure();
    p.endpoint.answer({.body = chat_reply(edge_to(kInferredTarget))}, false);
    Session session(p.project);
    session.call(1, "entity_execution_path_list", {{"id", kCaller}, {"confidence", "inferred"}, {"max_depth", 1}});
    const Json walked = session.envelope(1);
    ASSERT_EQ(walked.at("ok"), true) << walked;
    // With a depth of 1 the one path is the root and the target the endpoint named. Had the walk
    // read the edges before the request, it would have missed it.
    EXPECT_EQ(walked.at("result").at("paths"), Json::array({Json::array({kCaller, kInferredTarget})}));
    EXPECT_EQ(walked.at("result").at("scope_excludes"), Json::array());
    EXPECT_EQ(walked.at("stats_delta").size(), 13u);
    EXPECT_EQ(walked.at("stats_delta").at("inferred_dispatch_misses_total"), 1);
    EXPECT_EQ(p.endpoint.requests(), 1u);
}

} // namespace
} // namespace quillmark::testing
