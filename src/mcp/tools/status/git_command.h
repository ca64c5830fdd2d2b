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

// A started command whose output is read later, so several can run at once, and beside other
// work. Dropping it unread kills its group.
class StartedGit {
public:
    // Fails only when the command cannot start (the error carries base::SpawnError).
    static base::Result<StartedGit> start(base::ProcessSpec spec, std::chrono::milliseconds deadline = kGitDeadline);

    // Hands the standard output to `consume` chunk by chunk until its end; `consume` returns
    // false to stop, which kills the command's group, as the deadline does.
    GitRun finish(const std::function<bool(std::string_view)>& consume);
    // The whole output as git_text gives it.
    struct Text {
        bool ok = false;
        std::string text;
    };
    Text finish_text(std::size_t max_bytes);

private:
    StartedGit(base::Child child, base::UniqueFd out, base::Deadline deadline)
        : m_child(std::move(child)), m_out(std::move(out)), m_deadline(deadline) {}
    base::Child m_child;
    base::UniqueFd m_out;
    base::Deadline m_deadline;
};

// Starts `spec` and reads it to its end (StartedGit::finish).
base::Result<GitRun> run_git(base::ProcessSpec spec, const std::function<bool(std::string_view)>& consume,
                             std::chrono::milliseconds deadline = kGitDeadline);

// The whole output of a command that finished successfully, at most `max_bytes` of it; a
// command that failed, was killed or printed more gives nothing.
using GitText = StartedGit::Text;
base::Result<GitText> git_text(base::ProcessSpec spec, std::size_t max_bytes,
                                std::chrono::milliseconds deadline = kGitDeadline);

// "git unavailable: {}" with the operating system's text for a failed start.
std::string git_unavailable_reason(const base::Error& error);

} // namespace quillmark::mcp::index_diff
