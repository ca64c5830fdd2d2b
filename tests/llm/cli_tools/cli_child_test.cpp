// The child run both command-line providers share, against fake-claude: how a run that fails,
// crashes, hangs, refuses its prompt or floods its output ends, and that nothing it started
// outlives the lookup.
#include "llm/cli_tools/cli_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/errors/os_error.h"
#include "llm/support/fake_cli_env.h"
#include "support/proc_state.h"

namespace quillmark::llm {
namespace {

using namespace std::chrono_literals;
using quillmark::testing::gone_or_zombie;
using testing::FakeBehaviour;

class CliChild : public testing::FakeCliTest {
protected:
    base::Result<std::string> run(const std::string& prompt, std::uint64_t timeout = 60) const {
        base::ProcessSpec spec(m_claude.string());
        spec.arg("-p");
        spec.cwd = m_root;
        return run_cli_child(CliRun{.tool = "Claude CLI",
                                    .command = "claude -p",
                                    .spec = std::move(spec),
                                    .prompt = prompt,
                                    .timeout_seconds = timeout});
    }
};

// Waits until the process has exited, for at most 5 s.
bool ends(pid_t pid) {
    for (int i = 0; i < 500 && !gone_or_zombie(pid); ++i) std::this_thread::sleep_for(10ms);
    return gone_or_zombie(pid);
}

TEST_F(CliChild, RunsEndAsTheirFailureSays) {
    const std::string big_prompt(1 << 20, 'p'); // more than a pipe holds
    struct Case {
        const char* label;
        FakeBehaviour fake;
        std::string prompt;
        std::uint64_t timeout;
        const char* kind;
        std::string message;
        bool retryable;
    };
    const Case cases[] = {
        {"exit 1 with its standard error", {.mode = "fail", .err = "bad flag\n"}, "p", 60, "cli",
         "LLM CLI invocation failed: claude -p exited with exit status: 1: bad flag\n", false},
        {"standard error capped when quoted", {.mode = "fail", .err = std::string(5000, 'e')}, "p", 60, "cli",
         "LLM CLI invocation failed: claude -p exited with exit status: 1: " + std::string(4096, 'e') +
             "... (truncated)",
         false},
        {"a signal", {.mode = "segv"}, "p", 60, "cli",
         "LLM CLI invocation failed: claude -p exited with signal: 11 (SIGSEGV): ", true},
        {"standard input closed unread", {.mode = "close-stdin"}, big_prompt, 60, "cli",
         "LLM CLI invocation failed: write provider prompt to stdin: Broken pipe (os error 32)", true},
        {"standard input never read", {.mode = "stall-stdin"}, big_prompt, 1, "timeout",
         "LLM CLI invocation timed out after 1 seconds", true},
        {"output over its bound", {.mode = "flood", .flood_bytes = std::to_string(kCliStdoutMaxBytes + 1)}, "p", 60,
         "invalid_response", "invalid live LLM provider response: Claude CLI standard output is larger than 64 MiB",
         false},
    };
    for (const auto& c : cases) {
        behave(c.fake);
        auto got = run(c.prompt, c.timeout);
        ASSERT_FALSE(got.ok()) << c.label;
        const LlmError e = llm_error_of(got.error());
        EXPECT_EQ(e.kind(), c.kind) << c.label;
        EXPECT_EQ(e.message(), c.message) << c.label;
        EXPECT_EQ(e.retryable(), c.retryable) << c.label;
    }

    behave({.mode = "flood", .flood_bytes = std::to_string(kCliStdoutMaxBytes)});
    auto at_bound = run("p");
    ASSERT_TRUE(at_bound.ok()) << at_bound.error().joined();
    EXPECT_EQ(at_bound->size(), kCliStdoutMaxBytes);
}

// The deadline ends the tool and what it started, even a grandchild that keeps standard output
// open: the child is reaped before the lookup returns and the grandchild is killed with the
// group.
TEST_F(CliChild, TheDeadlineKillsTheWholeGroup) {
    behave({.mode = "hang"});
    auto started = std::chrono::steady_clock::now();
    auto got = run("p", 1);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.ok());
    const LlmError e = llm_error_of(got.error());
    ASSERT_TRUE(e.is<LlmError::Timeout>());
    EXPECT_EQ(e.get<LlmError::Timeout>()->timeout_seconds, 1u);
    EXPECT_GE(took, 1s);
    EXPECT_TRUE(gone_or_zombie(std::stoi(recorded("pid"))));
    EXPECT_TRUE(ends(std::stoi(recorded("grandchild.pid"))));
}

// A program killed mid-lookup takes the tool with it: the tool's parent-death signal ends it
// instead of leaving it to run on unowned.
TEST_F(CliChild, TheToolDiesWithTheProcessWaitingForIt) {
    behave({.mode = "stall-stdin"});
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        (void)run("p", 600);
        ::_exit(0);
    }
    std::string recorded_pid;
    for (int i = 0; i < 1000 && (recorded_pid = recorded("pid")).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(recorded_pid.empty()) << "the tool never started";
    const pid_t tool = std::stoi(recorded_pid);
    ASSERT_FALSE(gone_or_zombie(tool));
    ASSERT_EQ(::kill(owner, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(ends(tool));
    if (!gone_or_zombie(tool)) ::kill(-tool, SIGKILL);
}

// Each failed pipe is named in the error, and a failure that names none is the status poll's.
TEST(CliRunFailure, NamesThePipeThatFailed) {
    using Stream = base::CaptureStreamError::Stream;
    struct Case {
        base::Error error;
        std::string message;
    };
    const Case cases[] = {
        {base::os_error(EPIPE).wrap(base::CaptureStreamError{Stream::Stdin, EPIPE}),
         "LLM CLI invocation failed: write provider prompt to stdin: Broken pipe (os error 32)"},
        {base::os_error(EIO).wrap(base::CaptureStreamError{Stream::Stdout, EIO}).context("run the tool"),
         "LLM CLI invocation failed: read provider stdout: Input/output error (os error 5)"},
        {base::os_error(EBADF).wrap(base::CaptureStreamError{Stream::Stderr, EBADF}),
         "LLM CLI invocation failed: read provider stderr: Bad file descriptor (os error 9)"},
        {base::os_error(ECHILD).context("wait for child"),
         "LLM CLI invocation failed: poll provider process status: " +
             base::os_error(ECHILD).context("wait for child").joined()},
    };
    for (const auto& c : cases) {
        const LlmError e = llm_error_of(cli_run_failure(c.error));
        EXPECT_TRUE(e.is<LlmError::Cli>()) << c.message;
        EXPECT_EQ(e.message(), c.message);
        EXPECT_TRUE(e.retryable()) << c.message;
    }
}

TEST_F(CliChild, AnExecutableGoneSinceConstructionFailsToSpawn) {
    std::filesystem::remove(m_claude);
    auto got = run("p");
    ASSERT_FALSE(got.ok());
    const LlmError e = llm_error_of(got.error());
    EXPECT_EQ(e.message(), "LLM CLI invocation failed: spawn Claude CLI " + m_claude.string() +
                               ": No such file or directory (os error 2)");
    EXPECT_FALSE(e.retryable());
}

} // namespace
} // namespace quillmark::llm
