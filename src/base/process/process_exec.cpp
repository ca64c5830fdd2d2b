// The forked child's side of a launch, between fork and exec. The parent may have other
// threads holding locks (the allocator's among them), so only async-signal-safe system calls
// are made here and nothing is allocated; a failure is reported through the report pipe.
#include "base/process/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quillmark::base::detail {
namespace {

[[noreturn]] void report_and_exit(int report_fd, ChildStep step, int detail = 0) noexcept {
    ChildReport report{static_cast<std::int32_t>(step), errno, detail};
    // One write below PIPE_BUF is atomic; if it fails the parent sees a plain exit 127.
    ssize_t ignored = ::write(report_fd, &report, sizeof report);
    (void)ignored;
    ::_exit(127);
}

// Dispositions survive exec only when ignored, and the program ignores SIGPIPE (and may ignore
// more), so every non-default one is reset. The parent forked with every signal blocked;
// handlers are reset too before the mask is cleared, so none of the program's runs here.
bool reset_signals() noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue; // reserved or invalid numbers
        if (old.sa_handler != SIG_DFL) ::sigaction(sig, &dfl, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    return ::sigprocmask(SIG_SETMASK, &empty, nullptr) == 0;
}

// Moves `fd` to a number of 3 or more (close-on-exec) so installing 0-2 cannot clobber it.
bool lift(int& fd) noexcept {
    if (fd < 0 || fd > 2) return true;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return false;
    fd = moved;
    return true;
}

bool parse_fd(const char* name, int& out) noexcept {
    if (*name == '\0') return false;
    long value = 0;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        if (value > 0x7fffffff) return false;
    }
    out = static_cast<int>(value);
    return true;
}

} // namespace

// Walks /proc/self/fd with raw getdents64, since opendir allocates.
void close_fds_by_listing(int keep) noexcept {
    int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        alignas(8) char buffer[4096];
        while (true) {
            long n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
                unsigned short reclen = 0;
                __builtin_memcpy(&reclen, buffer + off + 16, sizeof reclen);
                int fd = -1;
                if (parse_fd(buffer + off + 19, fd) && fd > 2 && fd != keep && fd != dir) ::close(fd);
                off += reclen;
            }
        }
        ::close(dir);
        return;
    }
    struct rlimit lim {};
    rlim_t top = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) top = lim.rlim_cur;
    if (top > (rlim_t{1} << 20)) top = rlim_t{1} << 20;
    for (rlim_t fd = 3; fd < top; ++fd)
        if (static_cast<int>(fd) != keep) ::close(static_cast<int>(fd));
}

namespace {

int close_range_syscall(unsigned first, unsigned last) noexcept {
#ifdef SYS_close_range
    return static_cast<int>(::syscall(SYS_close_range, first, last, 0u));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Closes every descriptor above 2 except `keep` (the report pipe, itself close-on-exec).
bool close_other_fds(int keep) noexcept {
    bool ranged = true;
    if (keep > 3) ranged = close_range_syscall(3, static_cast<unsigned>(keep) - 1) == 0;
    if (ranged) ranged = close_range_syscall(static_cast<unsigned>(keep) + 1, ~0U) == 0;
    if (ranged) return true;
    if (errno != ENOSYS && errno != EINVAL) return false;
    close_fds_by_listing(keep);
    return true;
}

} // namespace

void exec_child(const ChildSetup& setup) noexcept {
    int report = setup.report_fd;
    if (!reset_signals()) report_and_exit(report, ChildStep::Signals);
    if (setup.own_process_group && ::setpgid(0, 0) != 0) report_and_exit(report, ChildStep::ProcessGroup);
    if (setup.parent_death_signal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, setup.parent_death_signal) != 0) report_and_exit(report, ChildStep::ParentDeath);
        // The parent may have ended before the signal was armed; then nobody waits for us.
        if (::getppid() != setup.parent_pid) ::_exit(127);
    }

    // Should the program run with 0-2 closed, a pipe end may hold one of those numbers.
    int stdio[3] = {setup.stdio[0], setup.stdio[1], setup.stdio[2]};
    if (!lift(report)) ::_exit(127);
    for (int& fd : stdio)
        if (!lift(fd)) report_and_exit(report, ChildStep::Stdio);
    for (int target = 0; target < 3; ++target)
        if (stdio[target] >= 0 && ::dup2(stdio[target], target) < 0) report_and_exit(report, ChildStep::Stdio);

    if (setup.cwd != nullptr && ::chdir(setup.cwd) != 0) report_and_exit(report, ChildStep::Chdir);
    if (!close_other_fds(report)) report_and_exit(report, ChildStep::CloseFds);

    for (std::size_t i = 0; i < setup.limit_count; ++i) {
        struct rlimit lim {setup.limits[i].second, setup.limits[i].second};
        if (::setrlimit(setup.limits[i].first, &lim) != 0) report_and_exit(report, ChildStep::Limit, setup.limits[i].first);
    }

    ::execve(setup.executable, setup.argv, setup.envp);
    report_and_exit(report, ChildStep::Exec);
}

} // namespace quillmark::base::detail
