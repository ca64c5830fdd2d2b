/*
 * Runs the request loop on its own thread against an event queue and a watched output, and checks
 * which bytes come out and in what order. Tests push messages as a reader would, tool calls run on
 * a pool, and simple requests are answered by the loop itself. A gate shared with the handler
 * holds calls open, so that cancellation, overtaking and end of input are tested without relying
 * on timing. The usual order is start, send, release the gate, end_input, finish, and then a look
 * at the output.
 */
#include "mcp/session/request_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/session/session_fixture.h"
#include "support/log_capture.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using testing::WatchedSink;

// A tools/call handler that answers {"done": <id>} once released, and records stop requests.
struct GatedHandler {
    // Shared so that several calls can wait on one promise. In a default-made GatedHandler it has
    // no state, and waiting on that is undefined, so such a handler suits tests in which no tool
    // call reaches it.
    std::shared_future<void> gate;
    // The counters are shared because the handler captures copies: calls on pool threads and the
    // test see the same numbers, and the handler may outlive the GatedHandler it came from.
    std::shared_ptr<std::atomic<int>> started = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> saw_stop = std::make_shared<std::atomic<int>>(0);

    ToolCallHandler handler() const {
        return [gate = gate, started = started, saw_stop = saw_stop](const McpServer&, const Json& request,
                                                                      std::stop_token stop) {
            // Counted before the wait, so wait_started can see a call that is blocked at the gate.
            ++*started;
            gate.wait();
            // The stop is looked at once the gate has opened, so a cancelled call stays blocked
            // until the test releases it and is counted after that.
            if (stop.stop_requested()) ++*saw_stop;
            const Json& params = request["params"];
            if (params.is_object() && params.value("name", "") == "throw") throw std::runtime_error("boom");
            return jsonrpc_result(request_id(request), Json{{"done", request_id(request)}});
        };
    }

    // Waits (10 s at most) until `calls` calls have entered the handler: the pool drops a job
    // cancelled while still queued, so a test of a running call's stop must cancel after this.
    void wait_started(int calls) const {
        // Passing the deadline just returns; it is left to the later expectations to fail.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (*started < calls && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

// Owns everything the loop refers to and the thread it runs on. The loop is declared after the
// server, queue, output and pool that it is built from, so it is destroyed before them. A test
// calls start once and normally ends with end_input and finish; TearDown cleans up when a failed
// assertion left the test early.
class RequestLoopTest : public ::testing::Test {
protected:
    void start(ToolCallHandler handler) {
        // The loop object must exist before the thread starts, since the thread reaches it through
        // this member.
        m_loop = std::make_unique<RequestLoop>(m_fx.server, m_events, m_out, m_pool, std::move(handler));
        m_result = std::async(std::launch::async, [this] { return m_loop->run(); });
    }
    void send(std::string body, StdioFraming framing = StdioFraming::JsonLine) {
        ASSERT_TRUE(m_events.push_read(StdioMessage{std::move(body), framing}));
    }
    void end_input() { ASSERT_TRUE(m_events.push_read(EndOfInput{})); }
    // Waits up to 10 s for the loop to return by itself. On a timeout it records a failure and
    // requests a stop, since get would otherwise block the whole test run. Call it once: get
    // leaves the future invalid, which is also how TearDown knows that there is nothing left to
    // join.
    base::Result<void> finish() {
        auto status = m_result.wait_for(std::chrono::seconds(10));
        if (status != std::future_status::ready) {
            m_events.request_stop();
            ADD_FAILURE() << "the loop did not return";
        }
        auto result = m_result.get();
        // Runs after the loop thread has ended, so the two never touch the loop at the same time.
        m_loop->stop_unsettled();
        return result;
    }
    void TearDown() override {
        // The future is valid here when a test started the loop but did not reach finish.
        if (m_result.valid()) {
            m_events.request_stop();
            (void)m_result.get();
        }
        // Shuts the pool down while the fixture members that calls may use still exist. One test
        // has already done so itself by this point, so a second shutdown must be harmless.
        m_pool.shutdown();
    }

    testing::SessionFixture m_fx;
    SessionEvents m_events;
    WatchedSink m_out;
    base::BlockingPool m_pool{8};
    std::unique_ptr<RequestLoop> m_loop;
    std::future<base::Result<void>> m_result;
};

// The id is pasted in as raw JSON: 7 makes a number, "\"7\"" a string and null a null id. The name
// is quoted here, so it is passed bare.
std::string call(const std::string& id, const std::string& name = "t") {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + name + R"("}})";
}
std::string cancel(const std::string& id) {
    return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}";
}

TEST_F(RequestLoopTest, AnInlineRequestIsAnsweredBeforeASlowCall) {
    // The gate stays shut until the ping's answer has been seen, so the earlier call cannot finish
    // first by chance.
    std::promise<void> release;
    GatedHandler gated{release.get_future().share()};
    start(gated.handler());
    send(call("1"));
    send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    EXPECT_EQ(m_out.wait_lines(1), "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    release.set_value();
    EXPECT_EQ(m_out.wait_lines(2), "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                                   "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"done\":1}}\n");
    end_input();
    EXPECT_TRUE(finish().ok());
}

TEST_F(RequestLoopTest, CancellationMatchesTheIdAsWritten) {
    std::promise<void> release;
    GatedHandler gated{release.get_future().share()};
    start(gated.handler());
    send(call("7"), StdioFraming::ContentLength);
    // The call's key is n:7, while these two cancellations give s:7 and n:7.0, so neither may
    // touch it. The ping after them acts as a marker: with its answer as the sole line of output,
    // both cancellations have been read and ignored.
    send(cancel("\"7\""));
    send(cancel("7.0"));
    send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(m_out.wait_lines(1), "{\"id\":\"p\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    // Cancel a running call (a queued one would simply never start).
    gated.wait_started(1);
    send(cancel("7"));
    const std::string cancelled = R"({"error":{"code":-32800,"message":"request cancelled"},"id":7,"jsonrpc":"2.0"})";
    // The length covers just the body, and no line feed follows a frame. The four line feeds
    // awaited below are one after the first ping's answer, two in the header and one after the
    // second ping's answer.
    const std::string framed = "Content-Length: " + std::to_string(cancelled.size()) + "\r\n\r\n" + cancelled;
    // The answer leaves while the call is still blocked, in the framing of its request.
    send(R"({"jsonrpc":"2.0","id":"q","method":"ping"})");
    std::string out = m_out.wait_lines(4); // the frame's header holds two line feeds
    EXPECT_NE(out.find(framed), std::string::npos) << out;
    release.set_value();
    end_input();
    EXPECT_TRUE(finish().ok());
    // The released call finishes on a pool thread, so its effects are read after the pool has shut
    // down. Read earlier, saw_stop could still be 0, and a late answer might not have shown up
    // yet.
    m_pool.shutdown();
    EXPECT_EQ(*gated.saw_stop, 1);
    EXPECT_EQ(m_out.bytes().find("\"done\""), std::string::npos); // the late outcome is dropped
}

TEST_F(RequestLoopTest, OneCancellationReachesEveryCallSharingTheKey) {
    std::promise<void> release;
    GatedHandler gated{release.get_future().share()};
    start(gated.handler());
    // Both calls have the key n:3, so the single cancellation must produce two answers. The third
    // call has a null id and therefore no key.
    send(call("3"));
    send(call("3"));
    send(call("null"));
    send(cancel("3"));
    std::string out = m_out.wait_lines(2);
    const std::string cancelled = R"({"error":{"code":-32800,"message":"request cancelled"},"id":3,"jsonrpc":"2.0"})";
    EXPECT_EQ(out, cancelled + "\n" + cancelled + "\n");
    send(cancel("null")); // an id without a key cannot be cancelled
    // With the gate open the null-id call completes normally, which shows that the attempt to
    // cancel it did nothing.
    release.set_value();
    EXPECT_EQ(m_out.wait_lines(3), cancelled + "\n" + cancelled + "\n" + R"({"id":null,"jsonrpc":"2.0","result":{"done":null}})" + "\n");
    end_input();
    EXPECT_TRUE(finish().ok());
}

TEST_F(RequestLoopTest, EndOfInputWaitsForEveryStartedCall) {
    std::promise<void> release;
    GatedHandler gated{release.get_future().share()};
    start(gated.handler());
    for (const char* id : {"1", "2", "3"}) send(call(id));
    end_input();
    // The input has ended but the three calls are still at the gate, so the loop must not have
    // returned yet.
    EXPECT_EQ(m_result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(finish().ok());
    std::string out = m_out.bytes();
    // The calls may finish in whatever order the pool gives, so the lines are counted and each
    // outcome is searched for.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
    for (const char* done : {"{\"done\":1}", "{\"done\":2}", "{\"done\":3}"}) EXPECT_NE(out.find(done), std::string::npos);
}

TEST_F(RequestLoopTest, AThrowingCallStillAnswers) {
    std::promise<void> release;
    // Fulfilled in advance, so the gate is open and the handler runs straight through.
    release.set_value();
    GatedHandler gated{release.get_future().share()};
    start(gated.handler());
    send(call("9", "throw"));
    end_input();
    EXPECT_TRUE(finish().ok());
    auto answer = base::parse_json(m_out.bytes()).value();
    EXPECT_EQ(answer["id"], 9);
    EXPECT_EQ(answer["result"]["isError"], true);
    // The envelope is JSON text inside the JSON answer and needs a second parse. The exception's
    // text ends up in a retryable internal error within a normal result, so the client's request
    // is still answered.
    auto envelope = base::parse_json(answer["result"]["content"][0]["text"].get<std::string>()).value();
    EXPECT_EQ(envelope["error"].dump(), R"({"code":"internal","message":"tool call failed: boom","retryable":true})");
}

TEST_F(RequestLoopTest, ABodyThatIsNotJsonIsAnsweredWithAParseErrorAndTheSessionGoesOn) {
    std::promise<void> release;
    release.set_value();
    GatedHandler gated{release.get_future().share()};
    start(gated.handler());
    const std::string parse_error = R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})";
    const std::string pong = R"({"id":4,"jsonrpc":"2.0","result":{}})";
    struct Case {
        std::string body;
        std::string answer;
    } cases[] = {
        {"not json", parse_error},
        {R"({"jsonrpc":"2.0","id":4,"method":"ping")", parse_error}, // cut short
        {R"({"jsonrpc":"2.0","id":1e999,"method":"ping"})", parse_error}, // a number out of range
        {R"({"jsonrpc":"2.0","id":4,"method":"ping"} {})", parse_error}, // two values
        {"", parse_error},
        {"\f\t " R"({"jsonrpc":"2.0","id":4,"method":"ping"})" " \f", pong}, // form feeds around the value
    };
    std::string expected;
    // These bodies are answered by the loop itself, in the order sent, which allows the whole
    // output to be compared as one string.
    for (const auto& c : cases) {
        send(c.body);
        expected += c.answer + "\n";
    }
    // A frame's body is answered in its framing.
    send("{", StdioFraming::ContentLength);
    expected += "Content-Length: " + std::to_string(parse_error.size()) + "\r\n\r\n" + parse_error;
    // The tool call comes last because it is answered from the pool; an inline request sent after
    // it could overtake it and upset the expected order.
    send(call("5"));
    expected += R"({"id":5,"jsonrpc":"2.0","result":{"done":5}})" "\n";
    end_input();
    EXPECT_TRUE(finish().ok());
    EXPECT_EQ(m_out.bytes(), expected);
}

TEST_F(RequestLoopTest, ProtocolFaultsAreAnsweredInline) {
    // The default gate is acceptable because no message in this test starts a tool call.
    start(GatedHandler{}.handler());
    // Method names are case-sensitive, and a batch array is refused as a whole with a null id. The
    // cancellation method sent with an id is a request for an unknown method. The resource address
    // must match exactly, so a trailing slash makes it unknown, and tools/list with a null id is
    // still answered.
    struct Case {
        const char* message;
        std::string answer;
    } cases[] = {
        {R"({"jsonrpc":"2.0","id":5})", R"({"error":{"code":-32600,"message":"invalid request"},"id":5,"jsonrpc":"2.0"})"},
        {R"([{"id":1,"method":"ping"}])", R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"Initialize"})", R"({"error":{"code":-32601,"message":"method not found"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":2,"method":"notifications/cancelled"})", R"({"error":{"code":-32601,"message":"method not found"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":"resources/read","params":{}})",
         R"({"error":{"code":-32602,"message":"invalid resources/read params: missing uri"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":"resources/read","params":{"uri":"quillmark://context/"}})",
         R"({"error":{"code":-32602,"message":"unknown resource: quillmark://context/"},"id":4,"jsonrpc":"2.0"})"},
        {R"({"id":null,"method":"tools/list","params":{"cursor":"x"}})",
         R"({"id":null,"jsonrpc":"2.0","result":{"tools":)" + base::dump_compact(list_tools(false)) + "}}"},
    };
    std::string expected;
    for (const auto& c : cases) {
        send(c.message);
        send(R"({"method":"tools/call","params":{"name":"t"}})"); // a notification: no call runs, no answer
        expected += std::string(c.answer) + "\n";
    }
    end_input();
    EXPECT_TRUE(finish().ok());
    EXPECT_EQ(m_out.bytes(), expected);
}

TEST_F(RequestLoopTest, ContextResourceReadsTheCounts) {
    namespace cmd = storage::writer::cmd;
    // The index is filled and the batch flushed before the loop starts, so the read that follows
    // sees both rows.
    m_fx.index.ok(cmd::BeginRun{"r1", "2026-01-01T00:00:00.000Z", "{}", std::nullopt});
    m_fx.index.ok(quillmark::testing::entity_command("python:module:a"));
    m_fx.index.ok(quillmark::testing::entity_command("core:subsystem:0123456789ab"));
    m_fx.index.ok(cmd::FlushRunBatch{});
    start(GatedHandler{}.handler());
    send(R"({"id":1,"method":"resources/read","params":{"uri":"quillmark://context"}})");
    end_input();
    EXPECT_TRUE(finish().ok());
    auto answer = base::parse_json(m_out.bytes()).value();
    // The subsystem row is counted twice over, as one of the 2 entities and as the 1 subsystem.
    // The run was begun but not completed, so staleness is still never_analyzed and the last
    // analysis time is null.
    EXPECT_EQ(answer["result"]["contents"][0]["text"],
              R"({"db_present":true,"entity_count":2,"subsystem_count":1,"finding_count":0,"staleness":"never_analyzed",)"
              R"("last_analyzed_at":null,"indexed_at_commit":null,"worktree_dirty":null,"degraded":false,"scan_truncated":false})");
    EXPECT_EQ(answer["result"]["contents"][0]["uri"], "quillmark://context");
    EXPECT_EQ(answer["result"]["contents"][0]["mimeType"], "application/json");
}

TEST_F(RequestLoopTest, AnUnreadableIndexGivesTheFallbackSnapshotAndOneWarning) {
    // Capturing begins before the loop starts, so that the warning raised while answering is not
    // missed.
    quillmark::testing::LogCapture logs;
    std::filesystem::remove(m_fx.index.index_path()); // the pool never recreates it
    start(GatedHandler{}.handler());
    send(R"({"id":1,"method":"resources/read","params":{"uri":"quillmark://context"}})");
    end_input();
    EXPECT_TRUE(finish().ok());
    auto answer = base::parse_json(m_out.bytes()).value();
    // The client gets an ordinary result instead of an error: zero counts, staleness "unknown" and
    // degraded true. These zeros therefore mean that the counts could not be read, not that the
    // index is empty.
    EXPECT_EQ(answer["result"]["contents"][0]["text"],
              R"({"db_present":true,"entity_count":0,"subsystem_count":0,"finding_count":0,"staleness":"unknown",)"
              R"("last_analyzed_at":null,"indexed_at_commit":null,"worktree_dirty":null,"degraded":true,"scan_truncated":false})");
    EXPECT_EQ(logs.count("quillmark://context snapshot failed"), 1u);
}

} // namespace
} // namespace quillmark::mcp
