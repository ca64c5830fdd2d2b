/*
 * Checks what supervise_serve returns, stops and logs when the MCP session thread or the HTTP read
 * API beside it ends. The first test feeds it scripted thread bodies and a fake HTTP handle, one
 * row for each way the thread can finish. The second runs a real session whose input never ends,
 * so that the HTTP failure is what brings serving down. Stops are counted through a pointer shared
 * with the test, since the handle itself is moved into the supervisor.
 */
#include "cli/serve/supervise.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "base/files/fd.h"
#include "storage/reader/reader_pool.h"
#include "support/log_capture.h"
#include "support/storage/index_writer.h"

namespace quillmark::cli::serve {
namespace {

using namespace std::chrono_literals;

// An HTTP read API that ends with `exit_error` once asked `ends_after` times, and whose stop
// fails when `stop_error` is set.
struct FakeHttp final : HttpReadServerHandle {
    std::optional<std::string> exit_error;
    // Counts down once per check_exit, but only when exit_error is set.
    int ends_after = 0;
    std::optional<std::string> stop_error;
    // Held by shared_ptr so a test can still read the count after giving the handle away.
    std::shared_ptr<std::atomic<int>> stops = std::make_shared<std::atomic<int>>(0);

    std::optional<base::Error> check_exit() override {
        // With ends_after at 2 the first two checks see 2 and 1 and report nothing; the third sees
        // 0 and reports the error.
        if (!exit_error || ends_after-- > 0) return std::nullopt;
        return base::Error(*exit_error);
    }
    base::Result<void> stop() override {
        ++*stops;
        if (stop_error) return base::Error(*stop_error);
        return base::ok();
    }
};

// The body stands for the whole session: an empty optional means it ended without a result, and an
// exception counts as a panic.
McpStdioThread thread_with(std::function<std::optional<base::Result<void>>()> body,
                           std::shared_ptr<mcp::SessionStopper> stopper = nullptr) {
    return McpStdioThread::spawn(std::move(body), std::move(stopper)).value();
}

std::string text(const base::Result<void>& r) { return r.ok() ? "ok" : r.error().joined(" | "); }

TEST(SuperviseServe, TheMcpOutcomeDecides) {
    // An MCP error takes precedence over a failed HTTP stop, which becomes the result only when
    // MCP itself ended well. After a panic the handle's stop is not called, hence 0 stops although
    // HTTP is present.
    struct Case {
        const char* name;
        std::function<std::optional<base::Result<void>>()> body;
        bool with_http;
        std::optional<std::string> stop_error;
        std::string expected;
        int stops;
    } cases[] = {
        {"ok, no http", [] { return std::optional<base::Result<void>>(base::ok()); }, false, {}, "ok", 0},
        {"error, no http", [] { return std::optional<base::Result<void>>(base::fail("mcp broke")); }, false, {}, "mcp broke", 0},
        {"ok, http stops", [] { return std::optional<base::Result<void>>(base::ok()); }, true, {}, "ok", 1},
        {"ok, http stop fails", [] { return std::optional<base::Result<void>>(base::ok()); }, true, "join failed",
         "stop HTTP read API | join failed", 1},
        {"error, http stop fails", [] { return std::optional<base::Result<void>>(base::fail("mcp broke")); }, true,
         "join failed", "mcp broke", 1},
        {"panic", []() -> std::optional<base::Result<void>> { throw std::runtime_error("x"); }, true, {},
         "MCP stdio server thread panicked", 0},
        {"no result", []() -> std::optional<base::Result<void>> { return std::nullopt; }, false, {},
         "MCP stdio server thread exited without a result", 0},
    };
    for (auto& c : cases) {
        // A fresh capture for each row, so a message logged by an earlier one cannot satisfy the
        // check below.
        quillmark::testing::LogCapture logs;
        auto http = std::make_unique<FakeHttp>();
        http->stop_error = c.stop_error;
        // Copied before http is moved from. The fake is built even for rows without HTTP, so the
        // count can be read there too and stays 0.
        auto stops = http->stops;
        auto result = supervise_serve(thread_with(c.body), c.with_http ? std::move(http) : nullptr);
        EXPECT_EQ(text(result), c.expected) << c.name;
        EXPECT_EQ(*stops, c.stops) << c.name;
        // Expected just in the row where both fail: the MCP error is returned, so the stop error
        // is left to the log.
        EXPECT_EQ(logs.contains("failed to stop HTTP read API after MCP stdio failure"),
                  c.stop_error.has_value() && c.expected == "mcp broke")
            << c.name;
    }
}

TEST(SuperviseServe, AnHttpFailureWhileMcpRunsEndsServeAndTheSession) {
    quillmark::testing::LogCapture logs;
    quillmark::testing::IndexWriter index;
    auto pool = storage::reader::open_reader_pool(index.index_path(), 2).value();
    auto in = base::make_pipe().value(); // the peer keeps its end open throughout
    auto out = base::make_pipe().value();
    McpStdioInputs inputs{.project_root = index.index_path().parent_path(), .index_path = index.index_path(), .pool = pool};
    inputs.stdin_fd = in.read.get();
    inputs.stdout_fd = out.write.get();
    // The same stopper goes to the session and to the thread handle, which lets the supervisor end
    // a session whose peer never closes its input.
    auto stopper = std::make_shared<mcp::SessionStopper>();
    auto thread = McpStdioThread::spawn(
                      [inputs, stopper]() -> std::optional<base::Result<void>> { return run_mcp_stdio_thread(inputs, stopper); },
                      stopper)
                      .value();
    auto http = std::make_unique<FakeHttp>();
    http->exit_error = "listener died";
    // Two quiet checks come first, so the failure is found while the session is already being
    // watched.
    http->ends_after = 2;
    http->stop_error = "already gone";
    auto stops = http->stops;
    auto result = supervise_serve(std::move(thread), std::move(http));
    EXPECT_EQ(text(result), "HTTP read API failed while MCP stdio was running | listener died");
    // The HTTP handle is still stopped once after it has failed; the error from that stop is
    // logged and does not alter the result.
    EXPECT_EQ(*stops, 1);
    EXPECT_TRUE(logs.contains("failed to stop HTTP read API after supervised failure"));
}

} // namespace
} // namespace quillmark::cli::serve
