// The one poll loop over a child's pipes: it feeds standard input and hands each output stream's
// chunks to a consumer, all at once, so that no pipe left full can stall the child or the loop,
// until every stream ends, a consumer stops it, or the deadline passes. Reaping stays with the
// caller, who knows what each ending means for the child.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/errors/result.h"
#include "base/files/fd.h"
#include "base/process/process.h"

namespace quillmark::base {

// The child's standard input and what to write to it. The pipe is closed once all is written
// or the child stops taking it (EPIPE).
struct CaptureFeed {
    UniqueFd fd;
    std::string_view bytes;
    std::size_t written = 0;
    // A child that stops taking its input before the end ends the loop (CaptureEnd::InputRefused).
    bool refusal_ends = false;
};

// One output stream of the child. `consume` is given every chunk read, and returns false to
// end the loop at once (CaptureEnd::Stopped).
struct CaptureSource {
    UniqueFd fd;
    std::function<bool(std::string_view)> consume;
    CaptureStreamError::Stream stream = CaptureStreamError::Stream::Stdout;
    // A failed read ends the loop with its error; where the stream only informs (the start of
    // an error stream kept for a message), the stream is closed instead and the loop goes on.
    // Either way a failed read never passes for the end of the output.
    bool failure_ends = true;
};

enum class CaptureEnd {
    Drained,      // every stream reached its end and the input was written or dropped
    TimedOut,     // the deadline passed first
    Stopped,      // a consumer asked to stop
    InputRefused, // the child stopped taking its input, with `refusal_ends`
};

// Runs the loop; every pipe given is closed when it returns. Fails with a CaptureStreamError
// (its system error below) for a failed read or write, or when a pipe cannot be made
// non-blocking ("make child pipes non-blocking") or polled ("poll child pipes").
Result<CaptureEnd> capture_child_streams(CaptureFeed* feed, std::span<CaptureSource> sources,
                                         std::optional<Deadline> deadline);

// A consumer that keeps the first `cap` bytes (all when there is none) in `bytes`, drops the
// rest and sets `truncated` when it drops any; it never stops the loop.
std::function<bool(std::string_view)> keep_bytes(std::string& bytes, std::optional<std::size_t> cap,
                                                 bool* truncated = nullptr);

} // namespace quillmark::base
