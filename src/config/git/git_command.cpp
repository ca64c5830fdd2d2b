// The one runner of `git` commands and the answers built on it.
#include "config/git/git_command.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include <fmt/format.h>

#include "base/errors/os_error.h"
#include "base/text/ascii.h"
#include "base/utf8/utf8.h"
#include "config/git/git_runner.h"

namespace quillmark::config::git {
namespace {

int millis_left(base::Deadline deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

enum class Read { More, End, Stop, Error };

constexpr std::size_t kKeptErrorBytes = 4096;

// Drains what the pipe holds now. A failed read is no end of output: the listing would look
// whole though cut.
Read drain(int fd, std::vector<char>& buffer, const std::function<bool(std::string_view)>& consume) {
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return Read::More;
        if (n < 0) return Read::Error;
        if (n == 0) return Read::End;
        if (!consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return Read::Stop;
    }
}

} // namespace

base::Result<StartedGit> StartedGit::start(base::ProcessSpec spec, std::chrono::milliseconds deadline_after,
                                          bool keep_errors) {
    spec.stdin_mode = base::Stdio::Null;
    spec.stdout_mode = base::Stdio::Pipe;
    spec.stderr_mode = keep_errors ? base::Stdio::Pipe : base::Stdio::Null;
    spec.own_process_group = true;
    const base::Deadline deadline = std::chrono::steady_clock::now() + deadline_after;
    base::Child child = QM_TRY(base::spawn(spec));
    base::UniqueFd out = child.take_stdout();
    base::UniqueFd err = keep_errors ? child.take_stderr() : base::UniqueFd();
    return StartedGit(std::move(child), std::move(out), std::move(err), deadline);
}

GitRun StartedGit::finish(const std::function<bool(std::string_view)>& consume) {
    GitRun run;
    const auto non_blocking = [](int fd) {
        int flags = ::fcntl(fd, F_GETFL);
        return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) >= 0;
    };
    Read state = non_blocking(m_out.get()) ? Read::More : Read::Stop;
    // Standard error is read beside the output, so a command that writes much of it cannot
    // stall on a full pipe; only its start is kept.
    Read errors = m_err && non_blocking(m_err.get()) ? Read::More : Read::End;
    const auto keep_error = [&](std::string_view chunk) {
        run.error_output.append(chunk.substr(0, std::min(chunk.size(), kKeptErrorBytes - std::min(kKeptErrorBytes, run.error_output.size()))));
        return true;
    };
    std::vector<char> buffer(65536);
    while (state == Read::More || (state == Read::End && errors == Read::More)) {
        const int wait = millis_left(m_deadline);
        if (wait == 0) {
            run.timed_out = true;
            break;
        }
        pollfd fds[2] = {{state == Read::More ? m_out.get() : -1, POLLIN, 0},
                         {errors == Read::More ? m_err.get() : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            state = Read::Error;
            break;
        }
        if (fds[0].revents != 0) state = drain(m_out.get(), buffer, consume);
        if (fds[1].revents != 0) {
            errors = drain(m_err.get(), buffer, keep_error);
            if (errors == Read::Error) errors = Read::End;
        }
    }
    m_out.reset();
    m_err.reset();
    if (state == Read::End && !run.timed_out) {
        auto status = m_child.wait_for(m_deadline);
        if (status.ok() && status.value()) {
            run.finished = true;
            run.success = status.value()->success();
            run.status = *status.value();
            return run;
        }
        run.timed_out = status.ok();
    }
    // Stopped by the reader, past the deadline or a failed read: the whole group goes.
    (void)m_child.kill_and_reap();
    run.error_output.clear();
    return run;
}

StartedGit::Text StartedGit::finish_text(std::size_t max_bytes) {
    Text out;
    bool over = false;
    GitRun run = finish([&](std::string_view chunk) {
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

bool says_not_a_repository(const GitText& text) {
    return text.run.finished && !text.run.success && text.run.status && text.run.status->code() &&
           text.run.error_output.find("not a git repository") != std::string::npos;
}

std::optional<std::string> git_output(const std::filesystem::path& root, std::initializer_list<std::string_view> args,
                                      std::chrono::milliseconds deadline, std::size_t max_bytes) {
    auto text = git_text(git_command(root, args), max_bytes, deadline);
    if (!text.ok() || !text->ok || !base::utf8::is_valid(text->text)) return std::nullopt;
    return std::move(text->text);
}

std::optional<std::string> git_head_commit(const std::filesystem::path& root) {
    // One lookup at the start of every run; a git that needs longer is wedged.
    auto output = git_output(root, {"rev-parse", "HEAD"}, std::chrono::seconds(30));
    if (!output) return std::nullopt;
    std::string_view commit = base::trim_ascii_space(*output);
    if (commit.empty()) return std::nullopt;
    return std::string(commit);
}

std::string git_run_failure(const GitRun& run, std::chrono::milliseconds deadline, bool over) {
    if (over) return "printed more output than is read";
    if (run.timed_out) return fmt::format("timed out after {} ms and was killed", deadline.count());
    if (run.status && run.status->signal()) return "was stopped by " + run.status->to_string();
    if (run.status) return "exited with " + run.status->to_string();
    return "could not be read to its end";
}

std::string git_unavailable_reason(const base::Error& error) {
    const auto* spawn = error.find<base::SpawnError>();
    if (spawn == nullptr) return "git unavailable: " + error.message();
    if (spawn->error_number != 0) return "git unavailable: " + base::os_error_text(spawn->error_number);
    return "git unavailable: " + spawn->reason;
}

} // namespace quillmark::config::git
