// The Child handle: reaping (with try_wait, wait and wait_for), group signals that never
// reach a reaped pid, and the kill-and-reap that runs when an un-reaped handle is dropped.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "base/errors/os_error.h"
#include "base/process/process_child_state.h"

namespace quillmark::base {
namespace {

// Reaps the child if it has ended; the caller holds the state's lock.
Result<std::optional<ExitStatus>> reap_locked(Child::State& s) {
    if (s.reaped) {
        if (s.status) return s.status;
        return fail("wait for child: its exit status was collected elsewhere");
    }
    int status = 0;
    pid_t r;
    do r = ::waitpid(s.pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return std::optional<ExitStatus>();
    if (r < 0) {
        int e = errno;
        // ECHILD: reaped by someone else (SIGCHLD ignored, or a stray waitpid(-1)); the pid is
        // no longer ours to signal.
        if (e == ECHILD) s.reaped = true;
        return os_error(e).context("wait for child " + std::to_string(s.pid));
    }
    s.reaped = true;
    s.status = ExitStatus::from_wait_status(status);
    return s.status;
}

// Whether the child has ended, leaving it unreaped; the caller holds the state's lock.
Result<bool> exited_locked(Child::State& s) {
    if (s.reaped) return true;
    siginfo_t info{};
    int r;
    do r = ::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        int e = errno;
        if (e == ECHILD) s.reaped = true;
        return os_error(e).context("wait for child " + std::to_string(s.pid));
    }
    return info.si_pid != 0;
}

int poll_timeout_ms(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

void sleep_ms(int ms) {
    struct timespec ts {ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

} // namespace

Child::Child(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
    if (this == &other) return *this;
    if (m_state && !reaped()) (void)kill_and_reap();
    m_state = std::move(other.m_state);
    return *this;
}

Child::~Child() {
    if (m_state && !reaped()) (void)kill_and_reap();
}

pid_t Child::pid() const { return m_state->pid; }
std::optional<pid_t> Child::pgid() const {
    return m_state->own_group ? std::optional<pid_t>(m_state->pid) : std::nullopt;
}
UniqueFd& Child::stdin_pipe() { return m_state->in; }
UniqueFd& Child::stdout_pipe() { return m_state->out; }
UniqueFd& Child::stderr_pipe() { return m_state->err; }

bool Child::reaped() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->reaped;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
    std::lock_guard lock(m_state->mutex);
    return reap_locked(*m_state);
}

Result<ExitStatus> Child::wait() {
    while (true) {
        {
            std::lock_guard lock(m_state->mutex);
            auto done = QM_TRY(reap_locked(*m_state));
            if (done) return *done;
        }
        // Sleep until the exit without reaping, so the reap itself happens under the lock.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(m_state->pid), &info, WEXITED | WNOWAIT) < 0 && errno != EINTR &&
            errno != ECHILD)
            return os_error(errno).context("wait for child " + std::to_string(m_state->pid));
    }
}

Result<std::optional<ExitStatus>> Child::wait_for(Deadline deadline) {
    if (!QM_TRY(wait_exit_for(deadline))) return std::optional<ExitStatus>();
    return try_wait();
}

Result<bool> Child::wait_exit_for(Deadline deadline) {
    int backoff_ms = 1;
    while (true) {
        bool ended = false;
        {
            std::lock_guard lock(m_state->mutex);
            ended = QM_TRY(exited_locked(*m_state));
        }
        if (ended) return true;
        int left = poll_timeout_ms(deadline);
        if (left == 0) return false;
        if (m_state->pidfd) {
            struct pollfd p {m_state->pidfd.get(), POLLIN, 0};
            if (::poll(&p, 1, left) < 0 && errno != EINTR) return os_error(errno).context("wait for child");
            continue;
        }
        sleep_ms(std::min(left, backoff_ms));
        backoff_ms = std::min(backoff_ms * 2, 10);
    }
}

Result<void> Child::kill_group(int signal) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->reaped) return ok();
    pid_t target = m_state->own_group ? -m_state->pid : m_state->pid;
    if (::kill(target, signal) != 0 && errno != ESRCH)
        return os_error(errno).context("signal process group " + std::to_string(m_state->pid));
    return ok();
}

Result<ExitStatus> Child::kill_and_reap() {
    QM_TRY(kill_group(SIGKILL));
    return wait();
}

} // namespace quillmark::base
