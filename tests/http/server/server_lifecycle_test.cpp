// The bind and its fallback, the port file, the taint writer, and stopping.

#include <atomic>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/ports/preferred_port.h"
#include "http/exchange/request.h"
#include "http/support/server_support.h"

namespace quillmark::http::testing {
namespace {

using quillmark::testing::HeldPort;
using quillmark::testing::http_exchange;
using quillmark::testing::HttpConnection;
using quillmark::testing::read_file;
using quillmark::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts the HTTP read server, stops it, and checks what can be seen from outside: the port file,
// whether the port still accepts connections, and the results of check_exit and stop. Most tests
// start it through the fixture's helper, talk to the port it reports and then stop it. Those that
// need a request in flight replace a route's handler and hold it with a promise, so that the stop
// meets the request at a known point. The promises and flags used by such handlers are declared
// before the server, so they outlive it.
struct ServerLifecycle : ServedProject {
    ScopedEnv token{kTokenEnv, std::nullopt};
};

TEST_F(ServerLifecycle, PublishesItsPortAndWithdrawsIt) {
    auto server = serve(loopback_config());
    EXPECT_EQ(read_file(port_file), std::to_string(server.port()) + "\n");
    auto answer = http_exchange(server.port(), "GET", "/api/v1/_capabilities");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("content-type"), "application/json");
    // Compared as one string, so the order of the keys is fixed as well as their values.
    EXPECT_EQ(answer->body, R"({"registry_backend":true,"file_registry":true,"api_version":1,)"
                            R"("instance_id":"6f9619ff-8b86-4d11-b42d-00c04fc964ff","linkages":{"http":true},)"
                            R"("sei":{"supported":true,"version":1},"taint_store":{"read_by_sei":true}})");
    // An ok result here means that there is nothing to report, not that the server has ended.
    EXPECT_TRUE(server.check_exit().ok());
    EXPECT_TRUE(server.stop().ok());
    EXPECT_FALSE(std::filesystem::exists(port_file));
    EXPECT_FALSE(HttpConnection(server.port()).ok()) << "the listener is closed";
}

TEST_F(ServerLifecycle, LeavesAForeignPortFileAlone) {
    auto server = serve(loopback_config());
    // Replaces the server's own entry with another port. The stop may remove the file only while
    // it still holds what this server wrote.
    write_file(port_file, "1\n");
    EXPECT_TRUE(server.stop().ok());
    EXPECT_EQ(read_file(port_file), "1\n");
}

TEST_F(ServerLifecycle, APinnedPortInUseFailsWithoutFallback) {
    // Port 0 asks the system for any free port, so the test does not depend on a fixed number.
    HeldPort held(0);
    ASSERT_TRUE(held.fd.valid());
    config::HttpReadConfig http = loopback_config();
    http.bind = config::SocketAddress::parse("127.0.0.1:" + std::to_string(held.port));
    auto started = start(http);
    ASSERT_FALSE(started.ok());
    EXPECT_THAT(started.error().joined(),
                StartsWith("bind HTTP read API on 127.0.0.1:" + std::to_string(held.port) + ": Address already in use"));
    // A failed bind must not leave a port file that would send clients to whoever holds the port.
    EXPECT_FALSE(std::filesystem::exists(port_file));
}

TEST_F(ServerLifecycle, ADerivedBindFallsBackToAnEphemeralPort) {
    // Takes the port derived from this project's path, so the server finds its first choice
    // occupied.
    HeldPort held(config::preferred_port(dir.path()));
    if (!held.fd.valid()) GTEST_SKIP() << "the preferred port is taken by someone else";
    config::HttpReadConfig http = loopback_config();
    // Without an explicit bind the address is derived, and only then is a fallback allowed; the
    // pinned case above fails instead.
    http.bind.reset();
    auto server = serve(http);
    EXPECT_NE(server.port(), held.port);
    // The file has to name the port really bound, since clients cannot work out the ephemeral one
    // from the path.
    EXPECT_EQ(read_file(port_file), std::to_string(server.port()) + "\n");
    auto answer = http_exchange(server.port(), "GET", "/api/v1/_capabilities");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(ServerLifecycle, AWriterThatCannotStartEndsTheServerAfterTheBind) {
    config::HttpReadConfig http = loopback_config();
    http.tarnwick_taint_write = true;
    // Started directly rather than through serve, to pass a database path whose parent directory
    // does not exist.
    auto started = start_http_read_server(dir.path(), dir / "missing/quillmark.db", *pool, instance_id, http);
    // The start itself succeeds; the writer's failure only shows up later, through check_exit.
    ASSERT_TRUE(started.ok()) << started.error().joined();
    HttpReadServer& server = **started;
    base::Result<void> checked;
    ASSERT_TRUE(eventually([&] {
        // Polling stops at the first error and checked keeps it. That matters because the error is
        // handed out once: the next call returns ok again.
        checked = server.check_exit();
        return !checked.ok();
    })) << "the server ends on its own";
    EXPECT_THAT(checked.error().joined(), HasSubstr("spawn taint writer-actor: "));
    EXPECT_FALSE(std::filesystem::exists(port_file));
    EXPECT_TRUE(server.check_exit().ok()) << "reported once, then joined";
}

TEST_F(ServerLifecycle, AWriterStartsAndStopsWithTheServer) {
    config::HttpReadConfig http = loopback_config();
    http.tarnwick_taint_write = true;
    auto server = serve(http);
    EXPECT_TRUE(server.check_exit().ok());
    // The stop has to end the writer as well as the listener before it returns.
    EXPECT_TRUE(server.stop().ok());
}

TEST_F(ServerLifecycle, StopWaitsForTheRequestInFlight) {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    HttpServeOptions options;
    options.customize_routes = [&](RouteHandlers& routes) {
        routes[RouteId::File] = [&](RequestContext& request) -> boost::asio::awaitable<HttpResponse> {
            // The wait runs as a blocking step, so the coroutine is suspended meanwhile and does
            // not block its own executor.
            auto waited = co_await request.run_blocking([&]() -> base::Result<int> {
                entered.set_value();
                gate.wait();
                return 1;
            });
            co_return json_response(R"({"done":true})");
        };
    };
    auto server = serve(loopback_config(), std::move(options));
    HttpConnection client(server.port());
    ASSERT_TRUE(client.send(quillmark::testing::http_request("GET", "/api/v1/files?path=a")));
    // The stop may begin only once the handler is inside its step; earlier, the request might not
    // have been taken up yet.
    entered.get_future().wait();
    std::atomic<bool> stopped{false};
    // stop blocks until the held request is done, so it needs its own thread while this one opens
    // the gate.
    std::thread stopper([&] {
        EXPECT_TRUE(server.stop().ok());
        stopped = true;
    });
    // The stop has begun once the listener is closed; the held request keeps it from ending.
    EXPECT_TRUE(eventually([&] { return !HttpConnection(server.port()).ok(); })) << "no new connection once the stop began";
    EXPECT_FALSE(stopped.load());
    release.set_value();
    auto answer = client.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"done":true})");
    // The request is finished, but its connection is not kept for another one during a stop.
    EXPECT_EQ(answer->header("connection"), "close");
    stopper.join();
    EXPECT_TRUE(stopped.load());
}

TEST_F(ServerLifecycle, StopDropsARequestWhoseBodyIsStillComing) {
    // The request's own time-out is far off: only the stop can end these requests in time.
    struct Case {
        const char* label;
        bool body_read_before_the_stop; // else the handler starts reading once the stop has begun
    };
    const Case cases[] = {{"a body read waiting for more", true}, {"a body read begun after the stop", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        std::atomic<bool> body_read{false};
        HttpServeOptions options;
        options.request_timeout = std::chrono::minutes(10);
        options.customize_routes = [&](RouteHandlers& routes) {
            routes[RouteId::ResolveFiles] = [&](RequestContext& request) -> boost::asio::awaitable<HttpResponse> {
                // In the second case the handler is parked in a step until the listener has
                // closed, so read_body is first called during the stop.
                if (!c.body_read_before_the_stop) {
                    auto waited = co_await request.run_blocking([&]() -> base::Result<int> {
                        entered.set_value();
                        gate.wait();
                        return 1;
                    });
                } else {
                    entered.set_value();
                }
                BodyRead body = co_await request.read_body();
                body_read = body.body.has_value();
                co_return json_response(R"({"done":true})");
            };
        };
        auto server = serve(loopback_config(), std::move(options));
        HttpConnection client(server.port());
        std::string request = quillmark::testing::http_request("POST", "/api/v1/files:resolve", {}, std::string(100, 'x'));
        // Sends the header and 50 of the 100 body bytes. The rest is never sent, so the read
        // cannot complete.
        ASSERT_TRUE(client.send(request.substr(0, request.size() - 50)));
        entered.get_future().wait();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            EXPECT_TRUE(server.stop().ok());
            stopped = true;
        });
        if (!c.body_read_before_the_stop) {
            EXPECT_TRUE(eventually([&] { return !HttpConnection(server.port()).ok(); })) << "the stop has begun";
            release.set_value();
        }
        // Twenty seconds is far below the ten-minute time-out, so passing in that span shows that
        // the stop dropped the request.
        EXPECT_TRUE(eventually([&] { return stopped.load(); }, std::chrono::seconds(20))) << "the stop waited for the body";
        EXPECT_TRUE(client.closed_by_server());
        stopper.join();
        // Stays false whether the handler is abandoned inside read_body or gets a result without a
        // body.
        EXPECT_FALSE(body_read.load());
    }
}

TEST_F(ServerLifecycle, DroppingTheHandleStopsTheServer) {
    std::uint16_t port = 0;
    {
        // The inner scope destroys the handle without calling stop. The destructor must have
        // finished stopping by the closing brace, as the checks follow at once.
        auto server = serve(loopback_config());
        port = server.port();
    }
    EXPECT_FALSE(HttpConnection(port).ok());
    EXPECT_FALSE(std::filesystem::exists(port_file));
}

} // namespace
} // namespace quillmark::http::testing
