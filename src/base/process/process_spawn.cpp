// Starting a child: pipes and argument vectors are made before it starts, the child runs
// exec_child, and the parent learns through a close-on-exec report pipe whether exec
// succeeded (end of file) or failed (a ChildReport), so an unstartable program is an error
// here rather than a child that exits 127.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/errors/os_error.h"
#include "base/process/process_child_state.h"
#include "base/process/process_launch.h"

namespace quillmark::base {
namespace {

using detail::ChildReport;
using detail::ChildStep;

std::string limit_name(int resource) {
    switch (resource) {
    case RLIMIT_AS: return "address space";
    case RLIMIT_NOFILE: return "open files";
    case RLIMIT_NPROC: return "processes";
    case RLIMIT_CPU: return "CPU time";
    default: return "resource " + std::to_string(resource);
    }
}

std::string report_reason(const ChildReport& r, const detail::LaunchPlan& plan) {
    std::string os = os_error_text(r.error_number);
    switch (static_cast<ChildStep>(r.step)) {
    case ChildStep::Signals: return "reset signal mask: " + os;
    case ChildStep::ProcessGroup: return "create process group: " + os;
    case ChildStep::Stdio: return "redirect standard streams: " + os;
    case ChildStep::Chdir: return "change directory to " + plan.cwd.value_or("") + ": " + os;
    case ChildStep::CloseFds: return "close inherited descriptors: " + os;
    case ChildStep::Limit: return "set " + limit_name(r.detail) + " limit: " + os;
    case ChildStep::Exec: return os;
    case ChildStep::ParentDeath: return "set parent-death signal: " + os;
    }
    return os;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// One end of a stream for the child and, when piped, the parent's end.
struct StreamEnds {
    UniqueFd child;
    UniqueFd parent;
};

Result<StreamEnds> stream_ends(Stdio mode, bool child_reads, const UniqueFd& dev_null) {
    if (mode == Stdio::Inherit) return StreamEnds{};
    if (mode == Stdio::Null) {
        int fd = ::fcntl(dev_null.get(), F_DUPFD_CLOEXEC, 0);
        if (fd < 0) return os_error(errno);
        return StreamEnds{UniqueFd(fd), UniqueFd()};
    }
    auto pipe = QM_TRY(make_pipe());
    if (child_reads) return StreamEnds{std::move(pipe.read), std::move(pipe.write)};
    return StreamEnds{std::move(pipe.write), std::move(pipe.read)};
}

// Blocks until the child's exec (end of file) or its report.
std::optional<ChildReport> read_report(int fd) {
    ChildReport report{};
    auto* bytes = reinterpret_cast<char*>(&report);
    std::size_t got = 0;
    while (got < sizeof report) {
        ssize_t n = ::read(fd, bytes + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) return std::nullopt;
    if (got < sizeof report) report = ChildReport{static_cast<std::int32_t>(ChildStep::Exec), EIO, 0};
    return report;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUILLMARK_SPAWN_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QUILLMARK_SPAWN_BY_FORK 1
#endif
#endif

#ifndef QUILLMARK_SPAWN_BY_FORK
// Room for exec_child's frames (its descriptor listing takes 4 KiB) and the C library's, above
// a guard page.
constexpr std::size_t kChildStackBytes = 128 * 1024;
constexpr std::size_t kGuardBytes = 4096;

int run_exec_child(void* setup) { detail::exec_child(*static_cast<const detail::ChildSetup*>(setup)); }
#endif

// Starts the child as exec_child. A fork would copy the page tables and mark every page of this
// process copy-on-write, so that each page any thread writes afterwards faults once: in a
// process holding a large page cache that costs more than the child's whole start. The child
// shares the memory instead (the starting thread waits until it has exec'd or exited), on a
// stack of its own; exec_child only makes system calls, and its signal dispositions are its own.
// Sanitizer runtimes would act in the child on the parent's memory, so those builds fork.
pid_t start_child(detail::ChildSetup& setup) {
#ifdef QUILLMARK_SPAWN_BY_FORK
    pid_t pid = ::fork();
    if (pid == 0) detail::exec_child(setup);
    return pid;
#else
    void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (stack == MAP_FAILED) return -1;
    // The stack grows down into the guard page, which faults rather than reach other memory.
    ::mprotect(stack, kGuardBytes, PROT_NONE);
    pid_t pid = ::clone(&run_exec_child, static_cast<char*>(stack) + kChildStackBytes, CLONE_VM | CLONE_VFORK | SIGCHLD,
                        &setup);
    const int clone_errno = errno;
    ::munmap(stack, kChildStackBytes);
    errno = clone_errno;
    return pid;
#endif
}

void reap_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

Result<Child> spawn(const ProcessSpec& spec) {
    auto plan = QM_TRY(detail::prepare_launch(spec));
    const std::string& program = spec.program;

    UniqueFd dev_null;
    if (spec.stdin_mode == Stdio::Null || spec.stdout_mode == Stdio::Null || spec.stderr_mode == Stdio::Null) {
        dev_null.reset(::open("/dev/null", O_RDWR | O_CLOEXEC));
        if (!dev_null) return detail::spawn_error(program, errno, "open /dev/null: " + os_error_text(errno));
    }
    StreamEnds streams[3];
    const Stdio modes[3] = {spec.stdin_mode, spec.stdout_mode, spec.stderr_mode};
    for (int i = 0; i < 3; ++i) {
        auto ends = stream_ends(modes[i], i == 0, dev_null);
        if (!ends.ok()) return detail::spawn_error(program, 0, "create standard stream: " + ends.error().joined());
        streams[i] = std::move(ends).value();
    }
    auto report_pipe = make_pipe();
    if (!report_pipe.ok()) return detail::spawn_error(program, 0, report_pipe.error().joined());

    std::vector<char*> argv = pointers(plan.argv);
    std::vector<char*> envp = pointers(plan.envp);
    detail::ChildSetup setup;
    setup.executable = plan.executable.c_str();
    setup.argv = argv.data();
    setup.envp = envp.data();
    setup.cwd = plan.cwd ? plan.cwd->c_str() : nullptr;
    setup.limits = plan.limits.data();
    setup.limit_count = plan.limits.size();
    for (int i = 0; i < 3; ++i) setup.stdio[i] = streams[i].child.get();
    setup.report_fd = report_pipe->write.get();
    setup.own_process_group = spec.own_process_group;
    setup.parent_death_signal = spec.parent_death_signal.value_or(0);
    setup.parent_pid = ::getpid();

    // Every signal stays blocked across the start, so none of the program's handlers can run in
    // the child before exec_child has reset the dispositions and cleared the mask.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid_t pid = start_child(setup);
    int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) return detail::spawn_error(program, fork_errno, "fork: " + os_error_text(fork_errno));

    // Both sides set the group, so it exists whichever runs first; once the child has
    // exec'd the parent's call fails harmlessly with EACCES.
    if (spec.own_process_group) ::setpgid(pid, pid);
    report_pipe->write.reset();
    for (auto& s : streams) s.child.reset();

    if (auto report = read_report(report_pipe->read.get())) {
        reap_blocking(pid);
        return detail::spawn_error(program, report->error_number, report_reason(*report, plan));
    }

    auto state = std::make_unique<Child::State>();
    state->pid = pid;
    state->own_group = spec.own_process_group;
    // pidfd_open lets wait_for sleep in poll until the exit; without it, short sleeps serve.
#ifdef SYS_pidfd_open
    state->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
    state->in = std::move(streams[0].parent);
    state->out = std::move(streams[1].parent);
    state->err = std::move(streams[2].parent);
    return Child(std::move(state));
}

} // namespace quillmark::base
