// Running the freshness verdict's `git` commands: standard input on /dev/null, standard error
// dropped, a deadline that kills the command's process group, and an output reader that can
// stop early, so no repository can stall a status call or fill memory with its listing.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/result.h"

namespace quillmark::mcp::index_diff {

inline constexpr std::chrono::seconds kGitDeadline{30};

// How a command ended: `finished` when it ran to its own end (neither stopped by its reader
// nor killed at the deadline), with `success` its exit status.
struct GitRun {
    bool finished = false;
    bool success = false;
};

// Starts `spec` and hands its standard output to `consume` chunk by chunk; `consume` returns
// false to stop, which kills the command's group. Fails only when the command cannot start
// (the error carries base::SpawnError).
base::Result<GitRun> run_git(base::ProcessSpec spec, const std::function<bool(std::string_view)>& consume,
                             std::chrono::milliseconds deadline = kGitDeadline);

// The whole output of a command that finished successfully, at most `max_bytes` of it; a
// command that failed, was killed or printed more gives nothing.
struct GitText {
    bool ok = false;
    std::string text;
};
base::Result<GitText> git_text(base::ProcessSpec spec, std::size_t max_bytes);

// "git unavailable: {}" with the operating system's text for a failed start.
std::string git_unavailable_reason(const base::Error& error);

} // namespace quillmark::mcp::index_diff
