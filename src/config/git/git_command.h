// Running `git` and capturing what it prints, the one way every area does it: the hardened
// command (git_runner.h), standard input on /dev/null, standard error dropped or its start kept,
// a deadline that kills the command's process group, and an output reader that can stop early,
// so no repository can stall the program or fill memory with its listing.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/process/process.h"

namespace quillmark::config::git {

inline constexpr std::chrono::seconds kGitDeadline{30};

// How a command ended: `finished` when it ran to its own end (neither stopped by its reader
// nor killed at the deadline), with `success` its exit status.
struct GitRun {
    bool finished = false;
    bool success = false;
    std::optional<base::ExitStatus> status; // when finished
    bool timed_out = false;                 // killed at the deadline
    // The start of its standard error, kept only when the command was started to keep it.
    std::string error_output;
};

// What happened to a command that gave no usable answer, for a reason text: "timed out after
// 30000 ms and was killed", "exited with exit status: 128", "was stopped by signal: 9 (SIGKILL)",
// "printed more output than is read" or "could not be read to its end".
std::string git_run_failure(const GitRun& run, std::chrono::milliseconds deadline, bool over = false);

// A started command whose output is read later, so several can run at once, and beside other
// work. Dropping it unread kills its group.
class StartedGit {
public:
    // Fails only when the command cannot start (the error carries base::SpawnError).
    // With `keep_errors`, the first few KiB of its standard error are kept (GitRun::error_output).
    static base::Result<StartedGit> start(base::ProcessSpec spec, std::chrono::milliseconds deadline = kGitDeadline,
                                          bool keep_errors = false);

    // Hands the standard output to `consume` chunk by chunk until its end; `consume` returns
    // false to stop, which kills the command's group, as the deadline does.
    GitRun finish(const std::function<bool(std::string_view)>& consume);
    // The whole output as git_text gives it.
    struct Text {
        bool ok = false;
        std::string text;
        GitRun run;
        bool over = false; // stopped because the output passed `max_bytes`
    };
    Text finish_text(std::size_t max_bytes);

private:
    StartedGit(base::Child child, base::UniqueFd out, base::UniqueFd err, base::Deadline deadline)
        : m_child(std::move(child)), m_out(std::move(out)), m_err(std::move(err)), m_deadline(deadline) {}
    base::Child m_child;
    base::UniqueFd m_out;
    base::UniqueFd m_err; // open only when standard error is kept
    base::Deadline m_deadline;
};

// The hardened `git` command for `root` with the sub-command `args` appended.
base::ProcessSpec git_command(const std::filesystem::path& root, std::initializer_list<std::string_view> args);

// Starts `spec` and reads it to its end (StartedGit::finish).
base::Result<GitRun> run_git(base::ProcessSpec spec, const std::function<bool(std::string_view)>& consume,
                             std::chrono::milliseconds deadline = kGitDeadline);

// The whole output of a command that finished successfully, at most `max_bytes` of it; a
// command that failed, was killed or printed more gives nothing.
using GitText = StartedGit::Text;
base::Result<GitText> git_text(base::ProcessSpec spec, std::size_t max_bytes,
                                std::chrono::milliseconds deadline = kGitDeadline, bool keep_errors = false);

// git's own answer that no repository holds the directory: it ran to its end, failed, and said
// so on its standard error (kept by the start). A deadline, a signal or another error is none.
bool says_not_a_repository(const GitText& text);

// The standard output of `git <args>` run in `root` when it finished successfully within the
// deadline, printed at most `max_bytes` and is UTF-8; nothing otherwise (no git, no repository,
// a failure, a time-out).
std::optional<std::string> git_output(const std::filesystem::path& root, std::initializer_list<std::string_view> args,
                                      std::chrono::milliseconds deadline = kGitDeadline,
                                      std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The trimmed output of `git rev-parse HEAD` in `root` (30-second deadline), or nothing when git
// cannot start, fails, times out, prints bytes that are not UTF-8 or only white space.
std::optional<std::string> git_head_commit(const std::filesystem::path& root);

// "git unavailable: {}" with the operating system's text for a failed start.
std::string git_unavailable_reason(const base::Error& error);

} // namespace quillmark::config::git
