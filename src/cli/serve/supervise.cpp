/*
 * Runs supervision as one polling loop on the calling thread. Each round first passes on stop
 * signals, then waits up to 100 ms for the MCP session's outcome, then looks at the HTTP server if
 * there is one. Any session outcome but a pending one returns from the loop, while an HTTP exit
 * stops both servers and returns its own error. The signal count carries over between rounds.
 */
#include "cli/serve/supervise.h"

#include "base/log/log.h"

namespace quillmark::cli::serve {
namespace {

constexpr const char* kSuperviseTarget = "quillmark::serve";
constexpr std::chrono::milliseconds kPoll(100);

// The first stop signal closes the session's input; any later one stops it at once.
void pass_on_signals(McpStdioThread& mcp, base::StopSignals* signals, int& received) {
    if (signals == nullptr) return;
    const int now = signals->take();
    if (now == 0) return;
    base::log::info(kSuperviseTarget, "stop signal received; ending the MCP session");
    // Two separate tests let one round do both: with `received` 0 and `now` 2, the input is closed
    // and the stop requested together. With `now` 1, 0 + 1 only closes the input, and a later 1 +
    // 1 requests the stop.
    if (received == 0) mcp.end_input();
    if (received + now > 1) mcp.request_stop();
    received += now;
}

} // namespace

base::Result<void> supervise_serve(McpStdioThread mcp, std::unique_ptr<HttpReadServerHandle> http,
                                   base::StopSignals* signals) {
    int signals_received = 0;
    for (;;) {
        pass_on_signals(mcp, signals, signals_received);
        ThreadOutcome outcome = mcp.wait_for(kPoll);
        switch (outcome.kind) {
        // required text
        case ThreadOutcome::Kind::Panicked: return base::Error("MCP stdio server thread panicked");
        case ThreadOutcome::Kind::NoResult: return base::Error("MCP stdio server thread exited without a result");
        case ThreadOutcome::Kind::Finished: {
            base::Result<void> result = std::move(*outcome.result);
            if (!http) return result;
            auto stopped = http->stop();
            if (stopped.ok()) return result;
            base::Error stop_error = std::move(stopped).take_error().context("stop HTTP read API");
            // A session error takes precedence, so the stop failure is returned only when the
            // session itself ended well.
            if (result.ok()) return stop_error;
            base::log::warn(kSuperviseTarget, "failed to stop HTTP read API after MCP stdio failure", {{"error", stop_error.joined()}});
            return result;
        }
        // Leaves only the switch, so the round goes on to the HTTP check.
        case ThreadOutcome::Kind::Pending: break;
        }
        if (!http) continue;
        auto ended = http->check_exit();
        if (!ended) continue;
        auto stopped = http->stop();
        if (!stopped.ok()) {
            base::log::warn(kSuperviseTarget, "failed to stop HTTP read API after supervised failure",
                            {{"error", stopped.error().joined()}});
        }
        // The session is ended and joined rather than left running: no thread outlives serve.
        mcp.stop_and_join();
        return std::move(*ended).context("HTTP read API failed while MCP stdio was running");
    }
}

} // namespace quillmark::cli::serve
