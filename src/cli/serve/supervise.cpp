#include "cli/serve/supervise.h"

#include "base/log.h"

namespace quillmark::cli::serve {
namespace {

constexpr const char* kTarget = "quillmark::serve";
constexpr std::chrono::milliseconds kPoll(100);

} // namespace

base::Result<void> supervise_serve(McpStdioThread mcp, std::unique_ptr<HttpReadServerHandle> http) {
    for (;;) {
        ThreadOutcome outcome = mcp.wait_for(kPoll);
        switch (outcome.kind) {
        case ThreadOutcome::Kind::Panicked: return base::Error("MCP stdio server thread panicked");
        case ThreadOutcome::Kind::NoResult: return base::Error("MCP stdio server thread exited without a result");
        case ThreadOutcome::Kind::Finished: {
            base::Result<void> result = std::move(*outcome.result);
            if (!http) return result;
            auto stopped = http->stop();
            if (stopped.ok()) return result;
            base::Error stop_error = std::move(stopped).take_error().context("stop HTTP read API");
            if (result.ok()) return stop_error;
            base::log::warn(kTarget, "failed to stop HTTP read API after MCP stdio failure", {{"error", stop_error.joined()}});
            return result;
        }
        case ThreadOutcome::Kind::Pending: break;
        }
        if (!http) continue;
        auto ended = http->check_exit();
        if (!ended) continue;
        auto stopped = http->stop();
        if (!stopped.ok()) {
            base::log::warn(kTarget, "failed to stop HTTP read API after supervised failure",
                            {{"error", stopped.error().joined()}});
        }
        // The session is ended and joined rather than left running: no thread outlives serve.
        mcp.stop_and_join();
        return std::move(*ended).context("HTTP read API failed while MCP stdio was running");
    }
}

} // namespace quillmark::cli::serve
