// The child run both command-line providers share, against fake-claude: how a run that fails,
// crashes, hangs, refuses its prompt or floods its output ends, and that nothing it started
// outlives the lookup.
#include "llm/cli_child.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_cli_env.h"

namespace quillmark::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeBehaviour;

// Runs fake-claude through run_cli_child and checks how the run ends. Where the fake's conduct
// matters, a test sets it with behave() before calling run(), then turns the failure into an
// LlmError with llm_error_of and compares its kind, message and retry flag. The deadline test also
// reads the process id recorded for a grandchild and follows it in /proc, and the last test
// deletes the executable before the run.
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

// The state letter stands two characters after the last ')', as in `1234 (sh) S`. The search runs
// from the end because the command name inside the parentheses may itself contain ')'. A file that
// cannot be read counts as a process that is gone, and so do the states Z (zombie) and X (dead),
// since neither runs any more.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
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
    // An exit status of 1 is final, while a signal, a broken pipe and a time-out may be retried.
    // The 5000 bytes of standard error are quoted as 4096 plus the marker. The two stdin rows need
    // the big prompt: a short one would fit in the pipe and the write would succeed without a
    // reader.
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
        auto started = std::chrono::steady_clock::now();
        auto got = run(c.prompt, c.timeout);
        ASSERT_FALSE(got.ok()) << c.label;
        const LlmError e = llm_error_of(got.error());
        EXPECT_EQ(e.kind(), c.kind) << c.label;
        EXPECT_EQ(e.message(), c.message) << c.label;
        EXPECT_EQ(e.retryable(), c.retryable) << c.label;
        // The rows with a 60 s time-out must end well before it, so a failure noticed only at the
        // deadline is caught here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.label;
    }

    // The bound is inclusive: exactly kCliStdoutMaxBytes comes back whole, while one byte more
    // fails in the table above.
    behave({.mode = "flood", .flood_bytes = std::to_string(kCliStdoutMaxBytes)});
    auto at_bound = run("p");
    ASSERT_TRUE(at_bound.ok()) << at_bound.error().joined();
    EXPECT_EQ(at_bound->size(), kCliStdoutMaxBytes);
}

// The deadline ends the tool and what it started, even a grandchild that keeps standard output
// open, and the lookup returns only after all of them are reaped.
TEST_F(CliChild, TheDeadlineKillsTheWholeGroup) {
    behave({.mode = "hang"});
    auto started = std::chrono::steady_clock::now();
    auto got = run("p", 1);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(got.ok());
    const LlmError e = llm_error_of(got.error());
    // Asserted rather than expected, because the next line dereferences what get() returns for
    // this kind.
    ASSERT_TRUE(e.is<LlmError::Timeout>());
    EXPECT_EQ(e.get<LlmError::Timeout>()->timeout_seconds, 1u);
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 10s);
    const pid_t grandchild = std::stoi(recorded("grandchild.pid"));
    // Polls for up to 500 × 10 ms = 5 s, since a killed grandchild may take a moment to leave
    // /proc or turn zombie.
    for (int i = 0; i < 500 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(process_gone(grandchild));
}

TEST_F(CliChild, AnExecutableGoneSinceConstructionFailsToSpawn) {
    // The command is a full path, so with the file removed the failure comes from the spawn
    // itself, and a retry is not offered.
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
