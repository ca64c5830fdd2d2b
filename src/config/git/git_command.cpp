// The one runner of `git` commands and the answers built on it.
#include "config/git/git_command.h"

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/process/capture_loop.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"
#include "config/git/git_runner.h"

namespace quillmark::config::git {
namespace {

// says_not_a_repository searches only what is kept within this limit, so a message printed later
// than that goes unnoticed.
constexpr std::size_t kKeptErrorBytes = 4096;

} // namespace

base::Result<StartedGit> StartedGit::start(base::ProcessSpec spec, std::chrono::milliseconds deadline_after,
                                          bool keep_errors) {
    // The modes set here replace whatever the caller put in `spec`. With no input to read, git
    // cannot wait for an answer on it.
    spec.stdin_mode = base::Stdio::Null;
    spec.stdout_mode = base::Stdio::Pipe;
    spec.stderr_mode = keep_errors ? base::Stdio::Pipe : base::Stdio::Null;
    // Lets the kill in finish reach processes that git started itself, which could otherwise live
    // on and hold the pipes open.
    spec.own_process_group = true;
    // The clock starts before the spawn, not at finish: with a 30 s deadline and 10 s of other
    // work in between, finish has 20 s left.
    const base::Deadline deadline = std::chrono::steady_clock::now() + deadline_after;
    base::Child child = QM_TRY(base::spawn(spec));
    base::UniqueFd out = child.take_stdout();
    base::UniqueFd err = keep_errors ? child.take_stderr() : base::UniqueFd();
    return StartedGit(std::move(child), std::move(out), std::move(err), deadline);
}

// Moves both descriptors out of the object, so it can be called only once. The run counts as
// finished only if the output was drained and the exit status then arrived before the deadline;
// every other way ends in the kill below.
GitRun StartedGit::finish(const std::function<bool(std::string_view)>& consume) {
    using Stream = base::CaptureStreamError::Stream;
    GitRun run;
    // Standard error is read beside the output, so a command that writes much of it cannot
    // stall on a full pipe; only its start is kept, and a failure to read it loses no output.
    base::CaptureSource sources[2] = {{std::move(m_out), consume, Stream::Stdout},
                                      {std::move(m_err), base::keep_bytes(run.error_output, kKeptErrorBytes),
                                       Stream::Stderr, false}};
    // A failed read is no end of output: the listing would look whole though cut.
    auto end = base::capture_child_streams(nullptr, sources, m_deadline);
    run.timed_out = end.ok() && *end == base::CaptureEnd::TimedOut;
    // Drained streams do not prove that the process has exited, since it can close its output and
    // keep running. The wait for its status therefore shares the same deadline.
    if (end.ok() && *end == base::CaptureEnd::Drained) {
        auto status = m_child.wait_for(m_deadline);
        if (status.ok() && status.value()) {
            run.finished = true;
            run.success = status.value()->success();
            run.status = *status.value();
            return run;
        }
        // A wait that succeeded without a status means the process was still running at the
        // deadline; a failed wait is not a time-out.
        run.timed_out = status.ok();
    }
    // Stopped by the reader, past the deadline or a failed read: the whole group goes.
    (void)m_child.kill_and_reap();
    // Leaves error text only on finished runs, so no message of a killed command is taken for
    // git's answer.
    run.error_output.clear();
    return run;
}

StartedGit::Text StartedGit::finish_text(std::size_t max_bytes) {
    Text out;
    bool over = false;
    GitRun run = finish([&](std::string_view chunk) {
        // Compares with the room left, because adding the sizes could overflow under a very large
        // limit; the text never exceeds `max_bytes`, so the subtraction cannot wrap. With a limit
        // of 10 and 8 bytes held, a chunk of 2 fits and a chunk of 3 stops the command without
        // being added in part.
        if (chunk.size() > max_bytes - out.text.size()) {
            over = true;
            return false;
        }
        out.text.append(chunk);
        return true;
    });
    out.ok = run.finished && run.success && !over;
    out.over = over;
    out.run = run;
    // A cut or failed output is dropped, so a caller cannot mistake it for a short but whole one.
    if (!out.ok) out.text.clear();
    return out;
}

base::ProcessSpec git_command(const std::filesystem::path& root, std::initializer_list<std::string_view> args) {
    base::ProcessSpec spec = hardened_git_command(root);
    for (const auto arg : args) spec.arg(std::string(arg));
    return spec;
}

base::Result<GitRun> run_git(base::ProcessSpec spec, const std::function<bool(std::string_view)>& consume,
                             std::chrono::milliseconds deadline) {
    auto started = QM_TRY(StartedGit::start(std::move(spec), deadline));
    return started.finish(consume);
}

base::Result<GitText> git_text(base::ProcessSpec spec, std::size_t max_bytes, std::chrono::milliseconds deadline,
                               bool keep_errors) {
    auto started = QM_TRY(StartedGit::start(std::move(spec), deadline, keep_errors));
    return started.finish_text(max_bytes);
}

// Needs a run started with `keep_errors`; without it the error text is empty and the answer is
// false. Asking for an exit code rules out a command ended by a signal.
bool says_not_a_repository(const GitText& text) {
    return text.run.finished && !text.run.success && text.run.status && text.run.status->code() &&
           text.run.error_output.find("not a git repository") != std::string::npos;
}

std::optional<std::string> git_output(const std::filesystem::path& root, std::initializer_list<std::string_view> args,
                                      std::chrono::milliseconds deadline, std::size_t max_bytes) {
    auto text = git_text(git_command(root, args), max_bytes, deadline);
    // The first test covers a git that did not start, the second one that failed, was killed or
    // printed too much. The reason is lost here; callers that need it use git_text.
    if (!text.ok() || !text->ok || !base::utf8::is_valid(text->text)) return std::nullopt;
    return std::move(text->text);
}

// A repository without commits also gives nothing, because `git rev-parse HEAD` fails there. The
// trimming removes the newline that git prints after the hash.
std::optional<std::string> git_head_commit(const std::filesystem::path& root) {
    // One lookup at the start of every run; a git that needs longer is wedged.
    auto output = git_output(root, {"rev-parse", "HEAD"}, std::chrono::seconds(30));
    if (!output) return std::nullopt;
    std::string_view commit = base::trim_ascii_space(*output);
    if (commit.empty()) return std::nullopt;
    return std::string(commit);
}

// The order of the tests matters: a run stopped for too much output has neither a time-out nor a
// status, so without `over` coming first it would be reported as unreadable. A signal is tested
// before the general status for its own wording.
std::string git_run_failure(const GitRun& run, std::chrono::milliseconds deadline, bool over) {
    if (over) return "printed more output than is read";
    if (run.timed_out) return fmt::format("timed out after {} ms and was killed", deadline.count());
    if (run.status && run.status->signal()) return "was stopped by " + run.status->to_string();
    if (run.status) return "exited with " + run.status->to_string();
    return "could not be read to its end";
}

// Prefers the system's text for a nonzero error number, then the spawn error's own reason. An
// error that carries no SpawnError falls back to its message.
std::string git_unavailable_reason(const base::Error& error) {
    const auto* spawn = error.find<base::SpawnError>();
    if (spawn == nullptr) return "git unavailable: " + error.message();
    if (spawn->error_number != 0) return "git unavailable: " + base::os_error_text(spawn->error_number);
    return "git unavailable: " + spawn->reason;
}

} // namespace quillmark::config::git
