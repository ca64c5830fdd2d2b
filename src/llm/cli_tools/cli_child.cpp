// Running a command-line tool for one lookup, checking that it can be started, and the answer
// assembled from what it printed.
#include "llm/cli_tools/cli_child.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/process/process_launch.h"
#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "llm/core/token_estimate.h"
#include "llm/core/traffic_log.h"

namespace quillmark::llm {
namespace {

// A time-out beyond this is taken as this long, so the deadline never overflows the clock.
constexpr std::chrono::seconds kLongestTimeout{100LL * 365 * 24 * 3600};

// The limit is applied while the value is still unsigned, because a huge count cast first could
// turn negative. Anything above 3,153,600,000 seconds is cut to that; zero gives a deadline that
// is already due.
base::Deadline deadline_after(std::uint64_t timeout_seconds) {
    auto seconds = std::chrono::seconds(
        static_cast<std::chrono::seconds::rep>(std::min<std::uint64_t>(timeout_seconds, kLongestTimeout.count())));
    return std::chrono::steady_clock::now() + seconds;
}

base::Error cli_error(std::string message, bool retryable) {
    return llm_error(LlmError::Cli{std::move(message), retryable});
}

std::uint32_t estimate_u32(std::string_view text) { return static_cast<std::uint32_t>(estimate_text_tokens(text)); }

} // namespace

// Returns the standard output only if the tool ended in time, took the whole prompt, exited with
// success and stayed within the output limit. The checks run in that order, and the first that
// fails decides the error and whether a retry is worthwhile.
base::Result<std::string> run_cli_child(const CliRun& run) {
    const base::CaptureLimits caps{kCliStdoutMaxBytes, kCliStderrMaxBytes};
    // A copy, since `run` is const and the signal below has to be set.
    base::ProcessSpec spec = run.spec;
    // A tool left behind by a killed program would go on spending tokens, perhaps with a
    // writable sandbox. The signal follows the forking thread, and run_capture keeps this one
    // until the child is reaped. It reaches the tool only, not what the tool started.
    spec.parent_death_signal = SIGKILL;
    auto captured = base::run_capture(spec, run.prompt, deadline_after(run.timeout_seconds), caps,
                                      base::UnreadInput::EndRun);
    if (!captured.ok()) {
        const base::Error& error = captured.error();
        // A program that could not be started is not worth a retry; the other capture failures are
        // retryable.
        if (const auto* spawn = error.find<base::SpawnError>())
            return cli_error(fmt::format("spawn {} {}: {}", run.tool, run.spec.program, spawn->reason), false);
        return cli_run_failure(error);
    }
    base::CapturedOutput& out = *captured;
    // Comes first because a run cut off at the deadline may also show an unfinished prompt or a
    // failed status, which would hide the real cause.
    if (out.timed_out) return llm_error(LlmError::Timeout{run.timeout_seconds});
    // An answer to part of the prompt is refused even if the tool exits with success. The short
    // count carries no error number, so the text for EPIPE stands in.
    if (out.stdin_written < run.prompt.size())
        return cli_error("write provider prompt to stdin: " + base::os_error_text(EPIPE), true);
    // Death by a signal is retryable; an ordinary exit code such as 1 is not.
    if (!out.status.success()) {
        std::string stderr_text = cap_text(base::utf8::lossy(out.stderr_bytes));
        return cli_error(fmt::format("{} exited with {}: {}", run.command, out.status.to_string(), stderr_text),
                         out.status.signal().has_value());
    }
    // Output cut at the limit is incomplete, so it is not handed to a parser. The shift turns
    // bytes into MiB: 1,048,576 >> 20 is 1.
    if (out.stdout_truncated) {
        return llm_error(LlmError::InvalidResponse{
            fmt::format("{} standard output is larger than {} MiB", run.tool, kCliStdoutMaxBytes >> 20), false});
    }
    // `out` is a reference, so without the move the whole output would be copied.
    return std::move(out.stdout_bytes);
}

// Separates a broken pipe to or from the tool from any other failure of the run. All of them are
// retryable, and a failed prompt write begins with the same words as the short write in
// run_cli_child.
base::Error cli_run_failure(const base::Error& error) {
    using Stream = base::CaptureStreamError::Stream;
    if (const auto* stream = error.find<base::CaptureStreamError>()) {
        std::string why = base::os_error_text(stream->error_number);
        if (stream->stream == Stream::Stdin) return cli_error("write provider prompt to stdin: " + why, true);
        return cli_error(fmt::format("read provider {}: {}", stream->stream == Stream::Stdout ? "stdout" : "stderr", why),
                         true);
    }
    return cli_error("poll provider process status: " + error.joined(), true);
}

// Lets a provider fail at creation and not at its first lookup. The program may still vanish
// afterwards, so run_cli_child handles a failed start as well.
base::Result<void> check_cli_executable(std::string_view tool, const std::string& executable) {
    if (auto reason = base::detail::unresolvable_reason(executable))
        return cli_config_error(fmt::format("{} executable {} not resolvable: {}", tool, executable, *reason));
    return base::ok();
}

// The key only decides whether there is an answer: each known purpose gets the same `model_id`, an
// unknown one gets nothing.
std::optional<std::string> cli_model_id_for(std::string_view purpose_key, const std::string& model_id) {
    if (!purpose_from_model_key(purpose_key)) return std::nullopt;
    return model_id;
}

base::Error cli_config_error(std::string message) { return cli_error(std::move(message), false); }

// Each count the tool left out is filled in by itself: with 1,200 input tokens reported and 300
// output tokens estimated, a missing total becomes 1,500.
LlmResponse cli_response(const LlmRequest& request, std::string_view envelope, std::string output_json,
                         const CliUsage& usage, double cost_usd) {
    LlmResponse response;
    response.model_id = request.model_id;
    response.input_tokens = usage.input_tokens.value_or(estimate_u32(envelope));
    // The estimate needs the text, so it must come before `output_json` is moved away below.
    response.output_tokens = usage.output_tokens.value_or(estimate_u32(output_json));
    // Added in 64 bits and capped before narrowing: 4,000,000,000 plus 1,000,000,000 would wrap to
    // 705,032,704 in 32 bits.
    response.total_tokens = usage.total_tokens.value_or(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{response.input_tokens} + response.output_tokens, kMaxTokensPerText)));
    response.cached_input_tokens = usage.cached_input_tokens.value_or(0);
    response.cost_usd = cost_usd;
    response.output_json = std::move(output_json);
    return response;
}

} // namespace quillmark::llm
