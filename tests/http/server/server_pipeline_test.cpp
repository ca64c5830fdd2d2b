// The request pipeline over real connections: statuses of the framework, body limits,
// authentication in each mode, load shedding, the time-out and panics.
#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log/log.h"
#include "http/exchange/request.h"
#include "http/support/server_support.h"

namespace quillmark::http::testing {
namespace {

using quillmark::testing::http_exchange;
using quillmark::testing::http_request;
using quillmark::testing::HttpAnswer;
using quillmark::testing::HttpConnection;

// Sends requests over real sockets and checks the status, body and connection handling at each
// stage a request passes: header parsing, routing, length limit, authentication, endpoint slots,
// handler and time-out. Many tests learn how far a request got from its refusal: a 404 for an
// unknown file or a 400 for a bad body means that authentication let it through. Tests about load
// and timing replace a route's handler and hold it with promises or by emptying the connection
// pool. Environment variables are set before the server starts, as they select the authentication
// mode.
constexpr std::string_view kFileUnknown = R"({"error":"file is not known to Quillmark","code":"NOT_FOUND"})";
// What the locator route answers a body it cannot read: the request got past authentication.
constexpr std::string_view kLocatorBody =
    R"({"error":"request body must be a JSON object {\"locator\": \"...\"}","code":"INVALID_PATH"})";
constexpr std::string_view kUnauthenticated = R"({"error":"authentication required","code":"UNAUTHENTICATED"})";

// Encodes a body in the chunked transfer form, for requests that do not declare their length. A
// body of 16,385 bytes becomes four chunks of 4000 (size line fa0) and one of 385 (181), then the
// zero-size chunk that ends it. An empty body gives the terminator alone.
std::string chunked(std::string_view body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 4000) {
        // substr cuts the count at the end of the body, so the last chunk may be shorter.
        std::string_view part = body.substr(at, 4000);
        out += fmt::format("{:x}\r\n", part.size());
        out.append(part).append("\r\n");
    }
    return out + "0\r\n\r\n";
}

// Sets no token of its own, since the tests choose between bearer mode and no authentication.
struct Pipeline : ServedProject {};

TEST_F(Pipeline, FrameworkAnswersAndTheBearerMode) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    std::uint16_t port = server.port();
    // An empty body means that the text is not compared, only the status.
    struct Case {
        std::string method, target;
        Headers headers;
        int status;
        std::string body;
    };
    // The scheme is matched with its exact case, so "bearer" gets 401, while blanks after the
    // token are tolerated and the request reaches the 404 of an unknown file. The 405 and 404 rows
    // carry no token, so routing answers them before authentication is asked.
    const Case cases[] = {
        {"GET", "/api/v1/_capabilities", {}, 200, ""},
        {"GET", "/api/v1/files?path=pkg/a.py", {}, 401, std::string(kUnauthenticated)},
        {"GET", "/api/v1/files?path=pkg/a.py", {{"Authorization", "bearer s3cret"}}, 401, std::string(kUnauthenticated)},
        {"GET", "/api/v1/files?path=pkg/a.py", {{"Authorization", "Bearer s3cret  "}}, 404, std::string(kFileUnknown)},
        {"DELETE", "/api/v1/files", {}, 405, ""},
        {"GET", "/api/tarnwick/resolve", {}, 405, ""},
        {"GET", "/not/in/the/table", {}, 404, ""},
        {"POST", "/api/v1/files:resolvex", {}, 404, ""},
    };
    for (const auto& c : cases) {
        auto answer = http_exchange(port, c.method, c.target, c.headers);
        ASSERT_TRUE(answer) << c.method << " " << c.target;
        EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target;
        if (!c.body.empty()) { EXPECT_EQ(answer->body, c.body) << c.method << " " << c.target; }
        if (c.status == 401) { EXPECT_EQ(answer->header("www-authenticate"), std::nullopt); }
    }
    auto not_allowed = http_exchange(port, "DELETE", "/api/v1/files");
    EXPECT_EQ(not_allowed->header("allow"), "GET");
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(Pipeline, DeclaredLengthsOverTheGroupLimitAreRefusedUnread) {
    ScopedEnv token(kTokenEnv, "s3cret");
    auto server = serve(loopback_config());
    struct Case {
        std::string target;
        std::size_t declared;
        int status;
    };
    // The limit is inclusive: 16,384 declared bytes pass it and then fail with 401 for the missing
    // token, while one more gives 413. So the length is checked before authentication. The taint
    // route belongs to a group with a larger limit, where 4,194,305 is one byte over 4 MiB.
    const Case cases[] = {
        {"/api/v1/files:resolve", 16'385, 413},
        {"/api/v1/files:resolve", 16'384, 401},
        {"/api/v1/_capabilities", 16'385, 413},
        {"/api/tarnwick/taint-facts:batch-get", 4'194'305, 413},
    };
    for (const auto& c : cases) {
        HttpConnection conn(server.port());
        std::string method = c.target == "/api/v1/_capabilities" ? "GET" : "POST";
        // Only the header: a refusal must come without the body being sent.
        std::string head = http_request(method, c.target, {{"Content-Length", std::to_string(c.declared)}});
        ASSERT_TRUE(conn.send(head));
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer) << c.target << " " << c.declared;
        EXPECT_EQ(answer->status, c.status) << c.target << " " << c.declared;
        // Holds for the 401 too: the declared body was never read, so the connection cannot be
        // reused for a next request.
        EXPECT_EQ(answer->header("connection"), "close");
        if (c.status == 413) {
            EXPECT_EQ(answer->header("content-type"), "text/plain; charset=utf-8");
            EXPECT_EQ(answer->body, "length limit exceeded");
        }
    }
    EXPECT_TRUE(server.stop().ok());
}

struct HmacPipeline : ServedProject {
    // The bearer token is set as well, to show that it no longer suffices once an identity key is
    // configured.
    ScopedEnv token{kTokenEnv, "s3cret"};
    ScopedEnv identity{kIdentityEnv, "k3y"};
    config::HttpReadConfig hmac_config() {
        config::HttpReadConfig http = loopback_config();
        // Takes the name of the variable that holds the key, not the key itself.
        http.identity_token_env = kIdentityEnv;
        return http;
    }
};

TEST_F(HmacPipeline, SignedRequestsWindowAndReplay) {
    auto server = serve(hmac_config());
    const std::string path = "/api/v1/identity/resolve";
    const std::string body = R"({"entity_id":"x"})";
    // Taken once, so the offsets in the table share one base, and the replayed row repeats the
    // first row's time and nonce exactly.
    int64_t now = unix_now();
    struct Case {
        std::string label;
        Headers headers;
        int status;
    };
    // The order matters: "replayed" is refused only because "signed now" has already used n-1. The
    // offsets leave room for a clock tick between signing and checking: 299 s old may have become
    // 300 and still passes, while 302 s is outside the window however fast the test runs. A 400
    // means that the signature was accepted and the body then rejected, as it has no locator.
    const Case cases[] = {
        {"signed now", signed_headers("k3y", "POST", path, body, now, "n-1"), 400},
        {"replayed", signed_headers("k3y", "POST", path, body, now, "n-1"), 401},
        {"300 s old", signed_headers("k3y", "POST", path, body, now - 299, "n-2"), 400},
        {"301 s old", signed_headers("k3y", "POST", path, body, now - 302, "n-3"), 401},
        {"300 s ahead", signed_headers("k3y", "POST", path, body, now + 299, "n-4"), 400},
        {"another body", signed_headers("k3y", "POST", path, "{}", now, "n-5"), 401},
        {"bearer alone", {{"Authorization", "Bearer s3cret"}}, 401},
        {"wrong key", signed_headers("k3z", "POST", path, body, now, "n-6"), 401},
    };
    for (const auto& c : cases) {
        auto answer = http_exchange(server.port(), "POST", path, c.headers, body);
        ASSERT_TRUE(answer) << c.label;
        EXPECT_EQ(answer->status, c.status) << c.label << ": " << answer->body;
    }
    // The query takes no part in the signature.
    auto query = http_exchange(server.port(), "GET", "/api/v1/files?path=b",
                               signed_headers("k3y", "GET", "/api/v1/files", "", now, "n-7"));
    // The signature was made over the path without "?path=b", and the request still got as far as
    // looking up the file.
    EXPECT_EQ(query->status, 404);
    // Capabilities need no signature.
    EXPECT_EQ(http_exchange(server.port(), "GET", "/api/v1/_capabilities")->status, 200);
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(HmacPipeline, ChunkedBodiesAreReadUpToTheLimit) {
    auto server = serve(hmac_config());
    const std::string path = "/api/v1/identity/resolve";
    int64_t now = unix_now();
    // One size exactly at the limit and one a single byte above it.
    for (std::size_t size : {std::size_t{16'384}, std::size_t{16'385}}) {
        std::string body(size, 'x');
        // The nonce contains the size, so the second request is not refused as a replay of the
        // first.
        Headers headers = signed_headers("k3y", "POST", path, body, now, "chunk-" + std::to_string(size));
        // With no declared length the limit can only take effect while the body is being read,
        // after the header has been accepted.
        headers.emplace_back("Transfer-Encoding", "chunked");
        HttpConnection conn(server.port());
        ASSERT_TRUE(conn.send(http_request("POST", path, headers) + chunked(body)));
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer) << size;
        if (size == 16'384) {
            // The full 16,384 bytes were read and their signature matched; only then does the
            // route find that they are not JSON.
            EXPECT_EQ(answer->status, 400);
            EXPECT_EQ(answer->body, kLocatorBody);
        } else {
            // Exceeding the limit during the read gives 500, unlike the 413 for a declared length
            // that is too large.
            EXPECT_EQ(answer->status, 500);
            EXPECT_EQ(answer->body, R"({"error":"request body could not be read","code":"INTERNAL"})");
        }
    }
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(HmacPipeline, TaintBodiesUpToFourMebibytesAndContinue) {
    auto server = serve(hmac_config());
    const std::string path = "/api/tarnwick/taint-facts:batch-get";
    // 3,145,728 bytes: far over the 16,384 limit of the other group, yet under this group's 4 MiB.
    std::string body(3 * 1024 * 1024, 'y');
    auto big = http_exchange(server.port(), "POST", path, signed_headers("k3y", "POST", path, body, unix_now(), "big"), body);
    ASSERT_TRUE(big);
    // The missing content type is reported only after the signature over the large body has been
    // accepted.
    EXPECT_EQ(big->status, 400) << big->body;
    EXPECT_EQ(big->body, R"({"error":"Expected request with `Content-Type: application/json`","code":"INVALID_PATH"})");

    // A client that waits for "100 Continue" gets it once the limit and the headers passed.
    HttpConnection conn(server.port());
    std::string small = "{}";
    Headers headers = signed_headers("k3y", "POST", path, small, unix_now(), "continue");
    headers.emplace_back("Expect", "100-continue");
    // Declares the two body bytes but holds them back, as a client does while it waits for
    // permission to send.
    headers.emplace_back("Content-Length", "2");
    ASSERT_TRUE(conn.send(http_request("POST", path, headers)));
    auto proceed = conn.read_answer();
    ASSERT_TRUE(proceed);
    // This is an interim answer; the final one for the same request is read after the body has
    // gone out.
    EXPECT_EQ(proceed->status, 100);
    ASSERT_TRUE(conn.send(small));
    auto answer = conn.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(HmacPipeline, ConcurrentCopiesOfOneSignedRequestPassOnce) {
    auto server = serve(hmac_config());
    const std::string path = "/api/v1/identity/resolve";
    // Signed once, so the eight clients send the same nonce and signature.
    Headers headers = signed_headers("k3y", "POST", path, "{}", unix_now(), "raced");
    std::atomic<int> passed{0}, refused{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 8; ++i)
        clients.emplace_back([&] {
            auto answer = http_exchange(server.port(), "POST", path, headers, "{}");
            // A 400 counts as passed, because "{}" is refused only after authentication; a 401 is
            // the refusal of a repeated nonce.
            if (answer && answer->status == 400) ++passed;
            if (answer && answer->status == 401) ++refused;
        });
    for (auto& c : clients) c.join();
    // Looking up a nonce and recording it must be one step. If two requests could both find it
    // unused, this count would be 2.
    EXPECT_EQ(passed.load(), 1);
    // Also shows that the other seven clients each got an answer, since a failed exchange counts
    // in neither total.
    EXPECT_EQ(refused.load(), 7);
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(Pipeline, SheddingAndTheTimeOutWhileThePoolIsHeld) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    std::atomic<int> steps_run{0};
    std::atomic<int> entered{0}; // handlers started: each holds its endpoint slot
    HttpServeOptions options;
    // Has to be long enough for the 64 requests below to arrive and be counted before the first of
    // them expires.
    options.request_timeout = std::chrono::milliseconds(3000);
    options.blocking_threads = 16; // one step waiting for each pooled connection
    options.customize_routes = [&](RouteHandlers& routes) {
        routes[RouteId::File] = [&](RequestContext& request) -> boost::asio::awaitable<HttpResponse> {
            ++entered;
            auto read = co_await request.run_blocking([&]() -> base::Result<int> {
                ++steps_run;
                // Waits while the test holds the connections, which keeps the blocking thread busy
                // as well.
                auto conn = request.state().pool.get();
                if (!conn.ok()) return conn.error();
                return 1;
            });
            co_return json_response(read.ok() ? R"({"ok":true})" : R"({"ok":false})");
        };
    };
    auto server = serve(loopback_config(), std::move(options));
    // Declared after the server, so an early return from the test gives the connections back
    // before the server is stopped.
    std::vector<storage::reader::PooledConnection> held;
    // Takes 16 connections, which leaves the pool empty.
    for (int i = 0; i < 16; ++i) held.push_back(std::move(pool->get()).value());

    std::vector<std::unique_ptr<HttpConnection>> waiting;
    for (int i = 0; i < 64; ++i) {
        // Each request needs its own connection, because none of them is answered until the
        // time-out.
        waiting.push_back(std::make_unique<HttpConnection>(server.port()));
        ASSERT_TRUE(waiting.back()->send(http_request("GET", "/api/v1/files?path=a")));
    }
    // Of the 64 handlers, 16 have a step waiting in the pool; the steps of the other 48 are queued
    // behind the 16 busy threads.
    ASSERT_TRUE(eventually([&] { return pool->waiting() >= 16 && entered.load() >= 64; }));
    ASSERT_EQ(pool->waiting(), 16u);
    ASSERT_EQ(entered.load(), 64) << "every slot of the endpoint is taken";

    auto shed = http_exchange(server.port(), "GET", "/api/v1/files?path=a");
    ASSERT_TRUE(shed);
    // The 65th request finds no free slot and is refused at once instead of joining the queue.
    EXPECT_EQ(shed->status, 503);
    EXPECT_EQ(shed->body, R"({"error":"HTTP read API is overloaded","code":"STORAGE_ERROR"})");
    // A refusal that needs no connection.
    auto other = http_exchange(server.port(), "GET", "/api/v1/entities/abc/callers?confidence=x");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 400) << "another endpoint is still served";

    for (auto& conn : waiting) {
        auto answer = conn->read_answer();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 408);
        EXPECT_EQ(answer->body, R"({"error":"HTTP request timed out","code":"INTERNAL"})");
    }
    // Gives the connections back, which frees the blocked steps and lets the next request obtain
    // one.
    held.clear();
    auto after = http_exchange(server.port(), "GET", "/api/v1/files?path=a");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200) << "the slots went back at the time-out";
    EXPECT_TRUE(server.stop().ok());
    // The 16 steps that had begun plus the one of the last request. The 48 queued ones belonged to
    // requests already timed out and never ran.
    EXPECT_EQ(steps_run.load(), 17) << "the steps queued behind the held pool were skipped";
}

TEST_F(Pipeline, APanickingHandlerAnswersInternalPanic) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    HttpServeOptions options;
    options.customize_routes = [](RouteHandlers& routes) {
        routes[RouteId::File] = [](RequestContext&) -> boost::asio::awaitable<HttpResponse> {
            throw std::runtime_error("boom at row 3");
            // Never reached, but its presence makes the lambda a coroutine, so the exception is
            // thrown while the handler runs and not by the call that creates it.
            co_return HttpResponse{};
        };
    };
    std::string log;
    // Capturing starts before the server does, and log must stay alive until the capture is
    // switched off below.
    base::log::capture_for_tests(&log, base::log::Filter::info());
    auto server = serve(loopback_config(), std::move(options));
    auto answer = http_exchange(server.port(), "GET", "/api/v1/files");
    EXPECT_TRUE(server.stop().ok());
    // Comes after the stop and before the first ASSERT, so an early return cannot leave the logger
    // writing to a destroyed string.
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(answer->body, R"({"error":"internal panic","code":"INTERNAL"})");
    // The exception's text goes to the log only; the client gets the fixed body.
    EXPECT_NE(log.find("HTTP read API handler panicked"), std::string::npos) << log;
    EXPECT_NE(log.find("boom at row 3"), std::string::npos) << log;
}

TEST_F(Pipeline, KeepAliveServesSeveralRequestsOnOneConnection) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    auto server = serve(loopback_config());
    HttpConnection conn(server.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(conn.send(http_request("GET", "/api/v1/_capabilities")));
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer) << i;
        EXPECT_EQ(answer->status, 200);
        // With no such header, HTTP/1.1 keeps the connection open, and the next round relies on
        // that.
        EXPECT_EQ(answer->header("connection"), std::nullopt);
    }
    EXPECT_TRUE(server.stop().ok());
    EXPECT_TRUE(conn.closed_by_server()) << "an idle connection is closed at the stop";
}

TEST_F(Pipeline, UnreadableHeadersAreRefusedAndTheConnectionClosed) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    auto server = serve(loopback_config());
    struct Case {
        std::string bytes;
        int status;
    };
    // Raw bytes, as these requests must be malformed. The first has no valid request line; the
    // second is well formed but has a 9000-byte field, which is too much for the header limit.
    const Case cases[] = {
        {"NOT HTTP AT ALL\r\n\r\n", 400},
        {"GET /api/v1/_capabilities HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
    };
    for (const auto& c : cases) {
        HttpConnection conn(server.port());
        ASSERT_TRUE(conn.send(c.bytes));
        auto answer = conn.read_answer();
        ASSERT_TRUE(answer) << c.status;
        EXPECT_EQ(answer->status, c.status);
        EXPECT_TRUE(conn.closed_by_server());
    }
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(Pipeline, ASlowHandlerTimesOutAndItsLaterStepsAreSkipped) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> second_steps{0};
    HttpServeOptions options;
    // Short, because the first step is held until the test has read the 408; the deadline passes
    // during that step.
    options.request_timeout = std::chrono::milliseconds(200);
    options.customize_routes = [&](RouteHandlers& routes) {
        routes[RouteId::File] = [&](RequestContext& request) -> boost::asio::awaitable<HttpResponse> {
            auto first = co_await request.run_blocking([&]() -> base::Result<int> {
                gate.wait();
                return 1;
            });
            auto second = co_await request.run_blocking([&]() -> base::Result<int> {
                // Must not run: by the time the first step returns, the request has already been
                // answered.
                ++second_steps;
                return 2;
            });
            co_return json_response(second.ok() ? "{}" : R"({"skipped":true})");
        };
    };
    auto server = serve(loopback_config(), std::move(options));
    HttpConnection conn(server.port());
    ASSERT_TRUE(conn.send(http_request("GET", "/api/v1/files")));
    auto answer = conn.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 408);
    EXPECT_EQ(answer->body, R"({"error":"HTTP request timed out","code":"INTERNAL"})");
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(conn.closed_by_server());
    // Opened only after the 408 was read, which proves that the answer did not wait for the step.
    // The stop below needs the step to finish.
    release.set_value();
    EXPECT_TRUE(server.stop().ok());
    // Checked after the stop, when no step can still be about to run.
    EXPECT_EQ(second_steps.load(), 0) << "a step not begun before the time-out never runs";
}

// The time-out decides the answer while the handler is held: with no body, with a body the
// handler never reads, and with one it is still reading. Each gets the whole 408 and then an
// orderly end of the connection, never a reset or the handler's later answer.
TEST_F(Pipeline, ATimedOutRequestGetsItsWholeAnswerAndAnOrderlyClose) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    struct Case {
        const char* name;
        bool reads_body;
        std::string bytes;
        std::string after_answer; // the rest of the body, sent once the 408 is read
    };
    const std::string head = "GET /api/v1/files HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The bytes sent before and after the answer add up to the declared 16,000: 12,000 and 4,000,
    // then 1,000 and 15,000.
    const Case cases[] = {
        {"no body", false, head + "\r\n", ""},
        {"body never read", false, head + "Content-Length: 16000\r\n\r\n" + std::string(12'000, 'b'), std::string(4'000, 'b')},
        {"body still arriving", true, head + "Content-Length: 16000\r\n\r\n" + std::string(1'000, 'b'), std::string(15'000, 'b')},
    };
    for (const auto& c : cases) {
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        HttpServeOptions options;
        options.request_timeout = std::chrono::milliseconds(100);
        options.customize_routes = [&](RouteHandlers& routes) {
            routes[RouteId::File] = [&](RequestContext& request) -> boost::asio::awaitable<HttpResponse> {
                // Only the last case waits here, with 15,000 bytes outstanding when the deadline
                // passes; the others are held in the step below.
                if (c.reads_body) co_await request.read_body();
                (void)co_await request.run_blocking([&]() -> base::Result<int> {
                    gate.wait();
                    return 1;
                });
                co_return json_response(R"({"late":true})");
            };
        };
        auto server = serve(loopback_config(), std::move(options));
        {
            HttpConnection conn(server.port());
            ASSERT_TRUE(conn.send(c.bytes)) << c.name;
            auto answer = conn.read_answer();
            ASSERT_TRUE(answer) << c.name;
            EXPECT_EQ(answer->status, 408) << c.name;
            EXPECT_EQ(answer->body, R"({"error":"HTTP request timed out","code":"INTERNAL"})") << c.name;
            EXPECT_EQ(answer->header("connection"), "close") << c.name;
            // A client still sending its body once the server has ended its side is drained,
            // not reset.
            EXPECT_TRUE(conn.server_stopped_sending()) << c.name;
            // The server has finished sending by now but must still take these bytes. Closing with
            // unread data could reset the connection and cost the client the 408. With no body
            // this sends an empty string.
            EXPECT_TRUE(conn.send(c.after_answer)) << c.name;
            EXPECT_TRUE(conn.ended_in_order()) << c.name;
        }
        // A fresh promise is made for each case, as a promise can be set only once, and the gate
        // has to open before the stop.
        release.set_value();
        EXPECT_TRUE(server.stop().ok()) << c.name;
    }
}

// A handler whose result reaches its connection right behind the time-out: the handler keeps
// its own strand busy until its step has outlasted the deadline, so the sweeper's verdict is
// queued first and the result after it. The time-out answers, in full; the result is dropped.
TEST_F(Pipeline, AResultQueuedBehindTheTimeOutLeavesThe408Whole) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    constexpr auto kTimeout = std::chrono::milliseconds(40);
    HttpServeOptions options;
    options.request_timeout = kTimeout;
    options.customize_routes = [&](RouteHandlers& routes) {
        routes[RouteId::File] = [&](RequestContext& request) -> boost::asio::awaitable<HttpResponse> {
            // The executor this coroutine runs on; work posted to it runs in turn with the
            // request's own handling.
            auto strand = co_await boost::asio::this_coro::executor;
            auto started = std::chrono::steady_clock::now();
            (void)co_await request.run_blocking([&]() -> base::Result<int> {
                std::promise<void> held, done;
                std::shared_future<void> released = done.get_future().share();
                // Occupies the strand until done is set. The future is captured by value, because
                // this function may still be waking up when the step has returned and its locals
                // are gone.
                boost::asio::post(strand, [&held, released] {
                    held.set_value();
                    released.wait();
                });
                // Makes sure that the strand is really occupied before the deadline can pass.
                held.get_future().wait();
                // The step's own work lasts well past the deadline, long enough for the sweeper
                // to see it; the result is posted once the strand is free again.
                std::this_thread::sleep_until(started + kTimeout + std::chrono::milliseconds(500));
                // Frees the strand before the step returns, so the result is queued behind the
                // verdict.
                done.set_value();
                return 1;
            });
            co_return json_response(R"({"late":true})");
        };
    };
    auto server = serve(loopback_config(), std::move(options));
    // The second round shows that the server still answers properly after a result has been
    // dropped.
    for (int round = 0; round < 2; ++round) {
        auto answer = http_exchange(server.port(), "GET", "/api/v1/files");
        ASSERT_TRUE(answer) << "round " << round;
        EXPECT_EQ(answer->status, 408) << "round " << round;
        EXPECT_EQ(answer->body, R"({"error":"HTTP request timed out","code":"INTERNAL"})");
    }
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(Pipeline, DebugEventsCarryTheSpanFieldsButNeverTheSignature) {
    ScopedEnv token(kTokenEnv, std::nullopt);
    std::string log;
    auto filter = base::log::Filter::parse("quillmark::http_read=debug");
    ASSERT_TRUE(filter.ok());
    base::log::capture_for_tests(&log, *filter);
    auto server = serve(loopback_config());
    // A long run of one letter that appears nowhere else, so that finding it in the log can only
    // mean a leak.
    const std::string signature(64, 'f');
    struct Case {
        Headers headers;
        std::string component, actor;
    };
    // Only the part of the component before the colon is kept, and blanks around the actor are
    // trimmed. A value that is blank, has nothing before the colon or contains a byte outside
    // printable ASCII is logged as empty.
    const Case cases[] = {
        {{{"x-kest-component", "quillmark:" + signature}, {"x-brindlet-actor", " agent-7 "}}, "quillmark", "agent-7"},
        // A byte above 0x7E; a DEL byte never gets this far: the parser answers 400.
        {{{"x-kest-component", "tarn\x80wick"}}, "", ""},
        {{{"x-kest-component", "   "}}, "", ""},
        {{{"x-kest-component", ":" + signature}}, "", ""},
    };
    for (const auto& c : cases) ASSERT_TRUE(http_exchange(server.port(), "GET", "/api/v1/_capabilities?x=1", c.headers));
    // Read once the server has ended: the events of a request may follow its answer.
    EXPECT_TRUE(server.stop().ok());
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    std::vector<std::string> finished;
    std::size_t started = 0, ended = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("started processing request") != std::string::npos) ++started;
        if (line.find("finished processing request") != std::string::npos) finished.push_back(line);
        if (line.find("end of stream") != std::string::npos) ++ended;
    }
    // One start, one end of stream and one finish are expected for each request, so a lost or
    // doubled event fails the count.
    EXPECT_EQ(started, std::size(cases));
    EXPECT_EQ(ended, std::size(cases));
    ASSERT_EQ(finished.size(), std::size(cases)) << log;
    // Line i is compared with case i, so this relies on the finish events coming in the order in
    // which the requests were sent.
    for (std::size_t i = 0; i < finished.size(); ++i) {
        // Matched as one run, so field order and spacing count. The path lacks the "?x=1" that was
        // sent, and an empty value leaves its name in place, as in "kest_component=
        // brindlet_actor= latency=".
        EXPECT_NE(finished[i].find("method=GET path=/api/v1/_capabilities kest_component=" + cases[i].component +
                                   " brindlet_actor=" + cases[i].actor + " latency="),
                  std::string::npos)
            << finished[i];
        EXPECT_NE(finished[i].find("status=200"), std::string::npos) << finished[i];
    }
    // Searches the whole captured log, not just the finish lines, since the signature must not
    // appear in any event.
    EXPECT_EQ(log.find(signature), std::string::npos) << log;
}

} // namespace
} // namespace quillmark::http::testing
