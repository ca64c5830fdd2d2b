// Child processes: pipes, errors reported before and after fork, limits, process groups,
// descriptors and signals seen by the child, deadlines, reaping and pid-reuse safety.
#include "base/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process/process_launch.h"
#include "support/proc_state.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::base {

// Readable values in failure messages (found by argument-dependent lookup).
void PrintTo(const ExitStatus& status, std::ostream* os) { *os << status.to_string(); }

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using quillmark::testing::gone_or_zombie;
using ::testing::UnorderedElementsAre;

// Ignoring SIGPIPE is process-wide and nothing here restores it, so it also holds for tests that
// run later in the same binary.
class Process : public ::testing::Test {
protected:
    // The program ignores SIGPIPE; writes to a dead child must then fail with EPIPE.
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
};

// The script travels as one argument after -c, so the shell does the splitting and quoting. Stream
// modes keep their defaults; a test that wants to talk to the child sets them on the returned
// spec.
ProcessSpec sh(std::string script) {
    ProcessSpec spec("sh");
    spec.arg("-c").arg(std::move(script));
    return spec;
}

// Reads until end of file, which comes once every holder of the write end has closed it,
// grandchildren included. A read error ends the loop too, and the caller just sees shorter output.
std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

// The 60 s deadline turns a hung child into a finished run. A failed run is recorded and replaced
// by an empty result so that the test goes on; the child's exit status and timed_out are left to
// the caller.
CapturedOutput capture(const ProcessSpec& spec, std::string_view input = {}) {
    auto out = run_capture(spec, input, std::chrono::steady_clock::now() + 60s);
    EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().joined());
    return out.ok() ? std::move(out).value() : CapturedOutput{};
}

// The reference points into the error held by r, so callers keep the Result in a named variable
// for as long as they use it. On a success or an untyped error the static empty value is returned,
// after a failure is recorded.
const SpawnError& spawn_error_of(const Result<Child>& r) {
    static const SpawnError none{};
    if (r.ok()) {
        ADD_FAILURE() << "spawn succeeded";
        return none;
    }
    const auto* e = r.error().find<SpawnError>();
    if (e == nullptr) {
        ADD_FAILURE() << "untyped error: " << r.error().joined();
        return none;
    }
    return *e;
}

TEST_F(Process, PipesCarryStandardStreamsAndTheExitStatus) {
    auto spec = sh("read line; echo \"out:$line\"; echo \"err:$line\" >&2; exit 3");
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Pipe;
    auto child = spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error().joined();
    EXPECT_GT(child->pid(), 0);
    ASSERT_EQ(::write(child->stdin_pipe().get(), "hello\n", 6), 6);
    // The newline has already ended the shell's read. Closing our end here gives the child end of
    // file, should it read on.
    child->stdin_pipe().reset();
    // Reading one stream to its end before the other works because each line fits easily in a
    // pipe. With more on stderr than a pipe holds, the child would block there while this side
    // waits on stdout.
    EXPECT_EQ(read_all(child->stdout_pipe().get()), "out:hello\n");
    EXPECT_EQ(read_all(child->stderr_pipe().get()), "err:hello\n");
    auto status = child->wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, ExitStatus::exited(3));
    EXPECT_FALSE(status->success());
}

TEST_F(Process, NullStreamsReadEmptyAndSwallowOutput) {
    // cat finishes only if its input reads as empty, so the wait below would hang on an input that
    // stays open. The last echo writes to stderr and gives the exit code, so a 0 also shows that
    // this write succeeded.
    auto spec = sh("cat; echo gone; echo gone >&2");
    spec.stdin_mode = spec.stdout_mode = spec.stderr_mode = Stdio::Null;
    auto child = spawn(spec);
    ASSERT_TRUE(child.ok()) << child.error().joined();
    EXPECT_FALSE(child->stdout_pipe().valid());
    EXPECT_EQ(*child->wait(), ExitStatus::exited(0));
}

TEST_F(Process, RunCaptureMovesLargeDataBothWaysAtOnce) {
    // 4 MiB is far more than a pipe holds, so input and both outputs have to move in turns.
    std::string input(4 << 20, '\0');
    // The added i / 4096 shifts the pattern by one from block to block: byte 0 is 0 and byte 4096
    // is 1. A 4 KiB block that is lost, repeated or swapped with its neighbour therefore shows up
    // in the comparison.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    // tee writes every chunk to both pipes before reading more: a reader that drained one
    // stream at a time, or wrote all input first, would deadlock.
    auto out = capture(sh("tee /dev/stderr"), input);
    EXPECT_EQ(out.status, ExitStatus::exited(0));
    EXPECT_FALSE(out.timed_out);
    // Comparing inside EXPECT_TRUE prints the size on failure instead of megabytes of binary data.
    EXPECT_TRUE(out.stdout_bytes == input) << out.stdout_bytes.size();
    EXPECT_TRUE(out.stderr_bytes == input) << out.stderr_bytes.size();
}

TEST_F(Process, RunCaptureCapsOutputWithoutBlockingTheChild) {
    CaptureLimits caps;
    caps.stdout_bytes = 1000;
    // Without a deadline nothing but continued reading lets the run end. head has 3,000,000 bytes
    // to write against a cap of 1000; if the parent stopped reading and held the pipe open, head
    // would block and "done" would not appear.
    auto out = run_capture(sh("head -c 3000000 /dev/zero; echo done >&2"), "", std::nullopt, caps);
    ASSERT_TRUE(out.ok()) << out.error().joined();
    EXPECT_EQ(out->stdout_bytes.size(), 1000u);
    EXPECT_TRUE(out->stdout_truncated);
    EXPECT_EQ(out->stderr_bytes, "done\n");
    EXPECT_FALSE(out->stderr_truncated);
    EXPECT_EQ(out->status, ExitStatus::exited(0));
}

TEST_F(Process, ProgramMissingFromPathFailsBeforeFork) {
    auto r = spawn(ProcessSpec("quillmark-no-such-program"));
    const auto& e = spawn_error_of(r);
    EXPECT_EQ(e.error_number, ENOENT);
    // A bare name found in no PATH directory gets this wording of its own. A missing file given as
    // a path also yields ENOENT, but with the system's text, as ExecFailureReportsTheChildsErrno
    // shows.
    EXPECT_EQ(r.error().message(), "spawn quillmark-no-such-program: program not found on PATH");
}

TEST_F(Process, LookupUsesTheChildsPath) {
    quillmark::testing::TempDir dir;
    quillmark::testing::write_file(dir / "qm-tool", "#!/bin/sh\necho from-tool\n");
    ::chmod((dir / "qm-tool").c_str(), 0755);
    ProcessSpec spec("qm-tool");
    // The temporary directory is put only on the child's PATH, not on the test's own, so a lookup
    // through the parent's environment would miss the tool.
    spec.set_env("PATH", dir.path().string() + ":/usr/bin:/bin");
    EXPECT_EQ(capture(spec).stdout_bytes, "from-tool\n");
}

TEST_F(Process, InvalidSpecsFailWithoutFork) {
    struct Case {
        ProcessSpec spec;
        std::string message;
    };
    // env is a plain field, so this spec is built apart from the chained ones below.
    ProcessSpec bad_entry("echo");
    bad_entry.env = std::vector<std::string>{"A=1", "NO_EQUALS_SIGN"};
    // The explicit length 3 keeps the NUL inside the argument; exec takes NUL-terminated strings
    // and would pass on just "a". A name such as A=B is refused because the entry A=B=x would read
    // as variable A with the value B=x. An empty program name leaves nothing between "spawn" and
    // the colon.
    std::vector<Case> cases = {
        {ProcessSpec(""), "spawn : empty program name"},
        {ProcessSpec("echo").arg(std::string("a\0b", 3)), "spawn echo: argument holds a NUL byte"},
        {ProcessSpec("echo").set_env("A=B", "x"), "spawn echo: invalid environment variable name"},
        {bad_entry, "spawn echo: environment entry without NAME=value form"},
    };
    for (const auto& c : cases) {
        auto r = spawn(c.spec);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_NE(r.error().find<SpawnError>(), nullptr);
    }
}

TEST_F(Process, ExecFailureReportsTheChildsErrno) {
    quillmark::testing::TempDir dir;
    quillmark::testing::write_file(dir / "plain.txt", "not a program\n");
    ::chmod((dir / "plain.txt").c_str(), 0644);
    // The file has its execute bits but starts with neither a known executable header nor "#!", so
    // the kernel answers ENOEXEC and not EACCES.
    quillmark::testing::write_file(dir / "garbage", "\x7f\x01\x02 not an executable format\n");
    ::chmod((dir / "garbage").c_str(), 0755);
    struct Case {
        std::string path;
        int error_number;
        std::string reason;
    };
    // These paths all contain a slash, so no PATH search takes place and the error comes from exec
    // itself. A file without any execute bit gives EACCES even to root, and so does a directory.
    const Case cases[] = {
        {(dir / "plain.txt").string(), EACCES, "Permission denied (os error 13)"},
        {(dir / "garbage").string(), ENOEXEC, "Exec format error (os error 8)"},
        {dir.path().string(), EACCES, "Permission denied (os error 13)"},
        {(dir / "missing").string(), ENOENT, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = spawn(ProcessSpec(c.path));
        const auto& e = spawn_error_of(r);
        EXPECT_EQ(e.error_number, c.error_number);
        EXPECT_EQ(e.program, c.path);
        // The check of r.ok() keeps error() from being called on a success, which spawn_error_of
        // has already recorded as a failure.
        EXPECT_EQ(r.ok() ? "" : r.error().message(), "spawn " + c.path + ": " + c.reason);
    }
}

TEST_F(Process, WorkingDirectoryAndEnvironment) {
    quillmark::testing::TempDir dir;
    auto in_dir = ProcessSpec("pwd");
    in_dir.cwd = dir.path();
    // The pwd program prints the path with symbolic links resolved, so the expected value is made
    // canonical too; the temporary directory may lie behind a link.
    EXPECT_EQ(capture(in_dir).stdout_bytes, std::filesystem::canonical(dir.path()).string() + "\n");

    auto missing = ProcessSpec("pwd");
    missing.cwd = dir / "nope";
    auto r = spawn(missing);
    EXPECT_EQ(spawn_error_of(r).error_number, ENOENT);
    // A missing directory and a missing program both give ENOENT. The text about the directory is
    // what tells them apart.
    EXPECT_THAT(r.ok() ? "" : r.error().message(), HasSubstr("change directory to " + (dir / "nope").string()));

    // An explicit list replaces the inherited environment: the exact output shows that nothing of
    // the parent's gets in. The list has no PATH, yet env must still be found.
    auto explicit_env = ProcessSpec("env");
    explicit_env.env = std::vector<std::string>{"A=1", "DROP=x"};
    explicit_env.remove_env("DROP").set_env("B", "2");
    EXPECT_EQ(capture(explicit_env).stdout_bytes, "A=1\nB=2\n");

    quillmark::testing::ScopedEnv drop("QM_PROCESS_TEST_DROP", "x");
    quillmark::testing::ScopedEnv keep("QM_PROCESS_TEST_KEEP", "kept");
    // ${NAME-unset} yields "unset" only for a variable that does not exist. One that was merely
    // emptied would print nothing, so this tells removal from clearing.
    auto inherited = sh("echo \"${QM_PROCESS_TEST_DROP-unset} $QM_PROCESS_TEST_KEEP $QM_PROCESS_TEST_ADD\"");
    inherited.remove_env("QM_PROCESS_TEST_DROP").set_env("QM_PROCESS_TEST_ADD", "added");
    EXPECT_EQ(capture(inherited).stdout_bytes, "unset kept added\n");
}

TEST_F(Process, ResourceLimitsApplyToTheChild) {
    struct Case {
        ResourceLimits limits;
        std::string script;
        std::string expected;
    };
    // A limit sets both the soft and the hard value, hence 37 and 25 twice. ulimit -v counts in
    // KiB: 64 << 20 is 67108864 bytes, or 65536 KiB. The process limit is read from /proc, where
    // tr squeezes the padding between the columns.
    const Case cases[] = {
        {{.open_files = 37}, "ulimit -Sn; ulimit -Hn", "37\n37\n"},
        {{.processes = 25}, "grep -o 'Max processes *[0-9]* *[0-9]*' /proc/self/limits | tr -s ' '",
         "Max processes 25 25\n"},
        {{.cpu_seconds = 7}, "ulimit -t", "7\n"},
        {{.address_space_bytes = 64 << 20}, "ulimit -v", "65536\n"},
    };
    for (const auto& c : cases) {
        auto spec = sh(c.script);
        spec.limits = c.limits;
        EXPECT_EQ(capture(spec).stdout_bytes, c.expected) << c.script;
    }

    // dd allocates a buffer of one whole block, and 512 MiB cannot fit in an address space of 64
    // MiB. This shows that a limit is enforced and not just reported.
    auto big = ProcessSpec("dd").arg("if=/dev/zero").arg("of=/dev/null").arg("bs=512M").arg("count=1");
    big.limits.address_space_bytes = 64 << 20;
    auto out = capture(big);
    EXPECT_FALSE(out.status.success());
    EXPECT_THAT(out.stderr_bytes, HasSubstr("memory exhausted"));
}

TEST_F(Process, LimitThatCannotBeSetFailsTheSpawn) {
    auto spec = ProcessSpec("true");
    // The shift is done in rlim_t because 1 << 40 does not fit in an int.
    spec.limits.open_files = rlim_t{1} << 40; // above the kernel's ceiling, even for root
    auto r = spawn(spec);
    EXPECT_EQ(spawn_error_of(r).error_number, EPERM);
    // The message names the step that failed, since a bare EPERM would not say which limit was
    // refused.
    EXPECT_THAT(r.ok() ? "" : r.error().message(), HasSubstr("spawn true: set open files limit: "));
}

TEST_F(Process, ChildLeadsItsOwnGroupUnlessAskedToShareIt) {
    auto own = spawn(ProcessSpec("sleep").arg("100"));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ(own->pgid(), own->pid());
    // The kernel's own record must agree as soon as spawn returns; otherwise a group kill sent
    // right away could miss the child.
    EXPECT_EQ(quillmark::testing::proc_state(own->pid()).value().pgrp, own->pid());

    auto shared_spec = ProcessSpec("sleep").arg("100");
    shared_spec.own_process_group = false;
    auto shared = spawn(shared_spec);
    ASSERT_TRUE(shared.ok());
    EXPECT_EQ(shared->pgid(), std::nullopt);
    // The child stays in the test's group, so the handle reports no pgid: a signal to that group
    // would hit the test itself.
    EXPECT_EQ(quillmark::testing::proc_state(shared->pid()).value().pgrp, ::getpgrp());
    // Signalling a child that shares our group must reach it alone, not us.
    ASSERT_TRUE(shared->kill_group(SIGTERM).ok());
    EXPECT_EQ(*shared->wait(), ExitStatus::signalled(SIGTERM));
    EXPECT_EQ(*own->kill_and_reap(), ExitStatus::signalled(SIGKILL));
}

TEST_F(Process, KillGroupReachesGrandchildren) {
    // The shell prints the pid of its background sleep and then waits, so leader and grandchild
    // are both alive when the kill arrives.
    auto spec = sh("sleep 1000 & echo $!; wait");
    spec.stdout_mode = Stdio::Pipe;
    auto child = spawn(spec);
    ASSERT_TRUE(child.ok());
    std::string line;
    // Reading stops at the newline, byte by byte. Waiting for end of file would block, as the
    // sleeping grandchild holds the same pipe open.
    char c;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    pid_t grandchild = std::stoi(line);
    ASSERT_FALSE(gone_or_zombie(grandchild));
    ASSERT_TRUE(child->kill_group(SIGKILL).ok());
    EXPECT_EQ(*child->wait(), ExitStatus::signalled(SIGKILL));
    // The grandchild is not our child, so waitpid cannot report on it and its state is polled, for
    // 500 × 10 ms or about 5 s. A zombie counts as dead, because reaping it is up to whichever
    // process inherits it.
    for (int i = 0; i < 500 && !gone_or_zombie(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone_or_zombie(grandchild));
}

// A child that has exited but is not reaped still holds its pid, so what it left in its group
// can be killed safely; the wait then reaps it with its own status.
TEST_F(Process, WaitExitLeavesTheChildUnreapedSoItsGroupCanStillBeKilled) {
    // With no wait at the end, the shell exits at once and leaves the sleep behind in its group.
    auto spec = sh("sleep 1000 & echo $!");
    spec.stdout_mode = Stdio::Pipe;
    auto child = spawn(spec);
    ASSERT_TRUE(child.ok());
    std::string line;
    char c;
    while (::read(child->stdout_pipe().get(), &c, 1) == 1 && c != '\n') line += c;
    pid_t grandchild = std::stoi(line);
    auto ended = child->wait_exit_for(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(*ended);
    // The exit has been seen but the status not yet collected. That keeps the pid, and with it the
    // group id, from being handed out again before kill_group uses it.
    EXPECT_FALSE(child->reaped());
    EXPECT_FALSE(gone_or_zombie(grandchild));
    ASSERT_TRUE(child->kill_group(SIGKILL).ok());
    // The SIGKILL reached the group after the shell had exited, so the status stays 0 and does not
    // turn into a signal.
    EXPECT_EQ(*child->wait(), ExitStatus::exited(0));
    for (int i = 0; i < 500 && !gone_or_zombie(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone_or_zombie(grandchild));

    auto running = spawn(ProcessSpec("sleep").arg("100"));
    ASSERT_TRUE(running.ok());
    auto still = running->wait_exit_for(std::chrono::steady_clock::now() + 50ms);
    ASSERT_TRUE(still.ok());
    // False means that the deadline passed with the child still running, which is not an error.
    EXPECT_FALSE(*still);
    EXPECT_EQ(*running->kill_and_reap(), ExitStatus::signalled(SIGKILL));
}

TEST_F(Process, DeadlineKillsTheGroupAndReaps) {
    struct Case {
        std::string script;
        std::optional<ExitStatus> status;
        std::chrono::milliseconds deadline = 300ms;
    };
    // In the first case exec makes the sleep the direct child. In the second the shell's own
    // status survives although the run timed out, so the two results are independent. In the third
    // both outputs end at once, and the run must go on waiting for the child instead of taking end
    // of file for its exit.
    const Case cases[] = {
        {"exec sleep 100", ExitStatus::signalled(SIGKILL)},
        // The child exits at once but a grandchild keeps its output open; the deadline leaves a
        // loaded machine ample time for the exit to come first.
        {"sleep 100 & exit 0", ExitStatus::exited(0), 5000ms},
        {"exec 1>&- 2>&-; sleep 100", ExitStatus::signalled(SIGKILL)},
    };
    for (const auto& c : cases) {
        auto out = run_capture(sh(c.script), "", std::chrono::steady_clock::now() + c.deadline);
        ASSERT_TRUE(out.ok()) << out.error().joined();
        EXPECT_TRUE(out->timed_out) << c.script;
        EXPECT_EQ(out->status, c.status) << c.script;
    }
}

TEST_F(Process, WaitForGivesUpAtTheDeadlineAndTryWaitDoesNotBlock) {
    auto child = spawn(ProcessSpec("sleep").arg("100"));
    ASSERT_TRUE(child.ok());
    // There are two layers here: the outer result holds errors, and an empty inner value means
    // still running.
    EXPECT_EQ(*child->try_wait(), std::nullopt);
    EXPECT_EQ(*child->wait_for(std::chrono::steady_clock::now() + 50ms), std::nullopt);
    EXPECT_FALSE(child->reaped());
    ASSERT_TRUE(child->kill_group(SIGTERM).ok());
    EXPECT_EQ(*child->wait_for(std::chrono::steady_clock::now() + 60s), ExitStatus::signalled(SIGTERM));
    EXPECT_TRUE(child->reaped());
    // A reaped child keeps answering with its status.
    EXPECT_EQ(*child->try_wait(), ExitStatus::signalled(SIGTERM));
    // The kernel hands out an exit status once, so later calls must answer from what the handle
    // kept.
    EXPECT_EQ(*child->wait(), ExitStatus::signalled(SIGTERM));
}

// A watchdog thread may signal the child while another thread is blocked waiting for it.
TEST_F(Process, SignalFromAnotherThreadEndsABlockedWait) {
    auto child = spawn(ProcessSpec("sleep").arg("100"));
    ASSERT_TRUE(child.ok());
    std::optional<ExitStatus> seen;
    // seen is written by the waiter and read after join, which orders the two accesses without a
    // lock.
    std::thread waiter([&] {
        auto status = child->wait();
        if (status.ok()) seen = *status;
    });
    // The pause makes it likely that the waiter is already blocked. If the signal wins the race,
    // wait still collects the same status.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(child->kill_group(SIGTERM).ok());
    waiter.join();
    EXPECT_EQ(seen, ExitStatus::signalled(SIGTERM));
    EXPECT_TRUE(child->kill_group(SIGKILL).ok()); // reaped: a no-op
}

TEST_F(Process, NoDescriptorLeaksIntoTheChild) {
    int leaked = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    // dup2 gives the copy no close-on-exec flag, and the high number shows that closing does not
    // stop after the first few descriptors.
    ASSERT_EQ(::dup2(leaked, 100), 100);
    auto out = capture(ProcessSpec("ls").arg("/proc/self/fd"));
    ::close(leaked);
    ::close(100);
    // Written to a pipe, ls prints one name per line; the order does not matter to the check.
    std::vector<std::string> fds;
    std::istringstream lines(out.stdout_bytes);
    for (std::string l; std::getline(lines, l);) fds.push_back(l);
    // 0-2 are the pipes; 3 is ls's own handle on the directory.
    EXPECT_THAT(fds, UnorderedElementsAre("0", "1", "2", "3"));
}

// The fallback for kernels without close_range, run in a forked child of the test.
TEST_F(Process, ListingFallbackClosesAllButTheKeptDescriptor) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // Assertions made in the forked copy would not reach the parent's results, so the verdict
    // travels in the exit code. _exit skips exit handlers and buffered output that belong to the
    // parent.
    if (pid == 0) {
        int keep = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int a = ::open("/dev/null", O_RDONLY);
        int b = ::dup2(a, 200);
        // Everything above the standard streams except keep has to go, including 200, which lies
        // far from the others. fcntl with F_GETFD then fails on a closed descriptor.
        detail::close_fds_by_listing(keep);
        bool closed = ::fcntl(a, F_GETFD) < 0 && ::fcntl(b, F_GETFD) < 0;
        bool kept = ::fcntl(keep, F_GETFD) >= 0 && ::fcntl(0, F_GETFD) >= 0 && ::fcntl(2, F_GETFD) >= 0;
        ::_exit(closed && kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(ExitStatus::from_wait_status(status), ExitStatus::exited(0));
}

TEST_F(Process, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
    ::signal(SIGUSR1, SIG_IGN);
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    // Ignored signals and the blocked mask both survive exec, so spawn has to reset them in the
    // child. grep shows its own state here, which also covers the SIGPIPE that the fixture
    // ignores.
    auto out = capture(ProcessSpec("grep").arg("-E").arg("^Sig(Ign|Blk)").arg("/proc/self/status"));
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::signal(SIGUSR1, SIG_DFL);
    // The check comes after mask and handler are put back, so a failure leaves nothing changed for
    // later tests.
    EXPECT_EQ(out.stdout_bytes, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST_F(Process, WorksWhenTheProgramHasStandardInputClosed) {
    // The copy is placed at 10 or above, which leaves the low numbers to the pipes about to be
    // made.
    int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved, 0);
    ::close(0); // the next pipe end takes descriptor 0
    // A pipe end that already sits on its target number needs care in the child: dup2 onto itself
    // changes nothing, not even a close-on-exec flag.
    auto out = run_capture(ProcessSpec("cat"), "through\n", std::chrono::steady_clock::now() + 60s);
    ::dup2(saved, 0);
    ::close(saved);
    // Asserting waits until descriptor 0 is restored, since a failed ASSERT returns from the test
    // at once.
    ASSERT_TRUE(out.ok()) << out.error().joined();
    EXPECT_EQ(out->stdout_bytes, "through\n");
}

TEST_F(Process, WritingToADeadChildFailsWithEpipe) {
    auto spec = ProcessSpec("true");
    spec.stdin_mode = Stdio::Pipe;
    auto child = spawn(spec);
    ASSERT_TRUE(child.ok());
    // Once the child is reaped, its copy of the read end is closed. The write can then fail only
    // if the parent has kept no read end either.
    ASSERT_TRUE(child->wait()->success());
    errno = 0;
    EXPECT_EQ(::write(child->stdin_pipe().get(), "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);

    // run_capture drops the input a child does not read, and says how much it took.
    auto out = capture(ProcessSpec("true"), std::string(1 << 20, 'x'));
    EXPECT_EQ(out.status, ExitStatus::exited(0));
    // true reads nothing, so no more than a pipe's worth of the 1 MiB can be taken.
    EXPECT_LT(out.stdin_written, std::size_t{1} << 20);
    EXPECT_EQ(capture(ProcessSpec("cat"), "all of it").stdin_written, 9u);
}

// Asked to, run_capture ends the run when the child refuses the rest of its input, killing the
// group at once instead of waiting for a child that will never get what it expects.
TEST_F(Process, UnreadInputCanEndTheRun) {
    const std::string input(1 << 20, 'x'); // more than a pipe holds
    auto started = std::chrono::steady_clock::now();
    // The shell closes its input, so the pipe has no reader and writing fails. The final exec
    // makes the direct child a sleep, with a second one beside it in the group; neither would end
    // by itself within the deadline.
    auto out = run_capture(sh("exec 0<&-; sleep 100 & exec sleep 100"), input,
                           started + 60s, {}, UnreadInput::EndRun);
    ASSERT_TRUE(out.ok()) << out.error().joined();
    // This tells the early end apart from the deadline, which also kills with SIGKILL.
    EXPECT_FALSE(out->timed_out);
    EXPECT_LT(out->stdin_written, input.size());
    EXPECT_EQ(out->status, ExitStatus::signalled(SIGKILL));

    // Input taken whole leaves the run alone.
    auto whole = run_capture(ProcessSpec("wc").arg("-c"), input, started + 60s, {}, UnreadInput::EndRun);
    ASSERT_TRUE(whole.ok()) << whole.error().joined();
    EXPECT_EQ(whole->stdin_written, input.size());
    EXPECT_EQ(whole->stdout_bytes, "1048576\n");
    EXPECT_EQ(whole->status, ExitStatus::exited(0));
}

TEST_F(Process, DroppingAnUnreapedChildKillsAndReapsIt) {
    pid_t pid;
    {
        auto child = spawn(ProcessSpec("sleep").arg("100"));
        ASSERT_TRUE(child.ok());
        pid = child->pid();
        // Ownership passes to moved, so the emptied handle must neither kill nor reap. At the
        // closing brace both are destroyed, moved first.
        Child moved = std::move(child).value();
        EXPECT_EQ(moved.pid(), pid);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1); // already reaped: not our child any more
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(gone_or_zombie(pid));
}

// The signal follows the thread that forked: a child started on a thread that then ends is
// killed, one started without the signal lives on.
TEST_F(Process, ParentDeathSignalKillsTheChildWhenItsStartingThreadEnds) {
    // join returns after the starting thread has ended, so the event that triggers the signal lies
    // in the past when the caller gets the handle.
    auto start_on_thread = [](bool with_signal) {
        std::optional<Child> started;
        std::thread([&] {
            ProcessSpec spec("sleep");
            spec.arg("30");
            if (with_signal) spec.parent_death_signal = SIGKILL;
            auto child = spawn(spec);
            // The handle is moved out of the lambda because dropping it there would kill the child
            // in both variants and hide the difference.
            if (child.ok()) started.emplace(std::move(child).value());
        }).join();
        return started;
    };
    auto armed = start_on_thread(true);
    ASSERT_TRUE(armed);
    // 10 s is well short of the child's 30 s sleep, so an ordinary exit cannot be mistaken for the
    // signal.
    auto ended = armed->wait_for(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(*ended, ExitStatus::signalled(SIGKILL));

    auto plain = start_on_thread(false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain->wait_for(std::chrono::steady_clock::now() + 200ms), std::nullopt);
    EXPECT_EQ(*plain->kill_and_reap(), ExitStatus::signalled(SIGKILL));
}

// A started child does not leave this process's memory copy-on-write: a fork would, and every
// page written afterwards would fault once, which in a process holding a large page cache costs
// more than the child itself. Builds under a sanitizer still fork.
TEST_F(Process, StartingAChildLeavesThePagesOfThisProcessWritableWithoutFaults) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizer builds start children by fork";
#endif
    constexpr std::size_t kPages = 8192;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* block = ::mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    ::madvise(block, kPages * page, MADV_NOHUGEPAGE); // one fault a page, as the page cache's
    // volatile keeps the compiler from dropping writes whose values are not read.
    auto* bytes = static_cast<volatile char*>(block);
    auto write_every_page = [&](char value) {
        for (std::size_t i = 0; i < kPages; ++i) bytes[i * page] = value;
    };
    // Counting for this thread alone keeps faults taken by other threads out of the difference.
    auto faults = [] {
        struct rusage usage {};
        ::getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt;
    };
    // The first pass brings the pages in, so that later faults can come only from a change in
    // their protection.
    write_every_page(1);
    auto child = spawn(ProcessSpec("true"));
    ASSERT_TRUE(child.ok()) << child.error().joined();
    auto ended = child->wait_for(std::chrono::steady_clock::now() + 60s);
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(*ended, ExitStatus::exited(0));
    const long before = faults();
    write_every_page(2);
    // The limit is 8192 / 16 = 512 faults. After a fork the second pass would take about one a
    // page, or 8192, so stray faults do not blur the result.
    EXPECT_LT(faults() - before, static_cast<long>(kPages / 16));
    ::munmap(block, kPages * page);
}

// After a reap the pid may be handed to a new process; the old handle must leave it alone.
// The kernel's next-pid knob makes the reuse happen on purpose.
TEST_F(Process, ReapedChildIsNeverSignalled) {
    auto first = spawn(ProcessSpec("true"));
    ASSERT_TRUE(first.ok());
    pid_t pid = first->pid();
    ASSERT_TRUE(first->wait()->success());

    std::optional<Child> reuser;
    // Another process may take the number between the write and the spawn, hence up to 20 tries. A
    // child that got a different pid is killed and reaped as next goes out of scope.
    for (int attempt = 0; attempt < 20 && !reuser; ++attempt) {
        std::ofstream knob("/proc/sys/kernel/ns_last_pid");
        if (!knob) GTEST_SKIP() << "cannot choose the next pid here";
        // The kernel hands out the number after the one written, so pid - 1 aims at pid. The flush
        // makes a refused write show in the check below.
        knob << (pid - 1) << std::flush;
        if (!knob) GTEST_SKIP() << "cannot choose the next pid here";
        knob.close();
        auto next = spawn(ProcessSpec("sleep").arg("100"));
        ASSERT_TRUE(next.ok());
        if (next->pid() == pid) reuser.emplace(std::move(next).value());
    }
    if (!reuser) GTEST_SKIP() << "another process kept taking the pid";

    EXPECT_TRUE(first->kill_group(SIGKILL).ok());
    // The old handle answers with its stored exit 0; a status of SIGKILL would mean that it had
    // touched the new process.
    EXPECT_TRUE(first->kill_and_reap()->success());
    // The new process still runs 100 ms after both calls on the old handle, so neither signal
    // reached it.
    EXPECT_EQ(*reuser->wait_for(std::chrono::steady_clock::now() + 100ms), std::nullopt);
    EXPECT_EQ(*reuser->kill_and_reap(), ExitStatus::signalled(SIGKILL));
}

TEST(ExitStatusText, NamesCodesAndSignals) {
    struct Case {
        ExitStatus status;
        const char* text;
    };
    // The second argument of signalled marks a core dump, which adds a suffix to the text.
    const Case cases[] = {
        {ExitStatus::exited(0), "exit status: 0"},
        {ExitStatus::exited(1), "exit status: 1"},
        {ExitStatus::signalled(9), "signal: 9 (SIGKILL)"},
        {ExitStatus::signalled(11, true), "signal: 11 (SIGSEGV) (core dumped)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.status.to_string(), c.text);
    EXPECT_TRUE(ExitStatus::exited(0).success());
    // code and signal exclude each other: the one that does not apply is empty, not 0.
    EXPECT_EQ(ExitStatus::signalled(15).code(), std::nullopt);
    EXPECT_EQ(ExitStatus::exited(4).signal(), std::nullopt);
}

} // namespace
} // namespace quillmark::base
