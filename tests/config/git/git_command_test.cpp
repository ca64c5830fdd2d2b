// The runner of the verdict's git commands, with stand-in programs: a command past its deadline
// and one stopped by its reader are killed with everything they started, and output over the
// cap gives nothing.
#include "config/git/git_command.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace quillmark::config::git {
namespace {

using namespace std::chrono_literals;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;

base::ProcessSpec shell(const std::string& script) {
    base::ProcessSpec spec("/bin/sh");
    spec.arg("-c").arg(script);
    return spec;
}

// The process whose id the script wrote is gone (reaped by init once its group was killed);
// a zombie still answers kill 0 until then, so this waits a while.
bool gone(const std::filesystem::path& pid_file) {
    const pid_t pid = std::stoi(read_file(pid_file));
    for (int i = 0; i < 1000; ++i) {
        if (::kill(pid, 0) != 0) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(GitCommand, ADeadlineKillsTheWholeGroup) {
    TempDir dir;
    const auto pid_file = dir / "pid";
    // The pid file is written at once, long before the deadline.
    auto run = run_git(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; echo started; wait"),
                       [](std::string_view) { return true; }, 1s);
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->finished);
    EXPECT_TRUE(gone(pid_file));
}

TEST(GitCommand, TheReaderCanStopAnEndlessListing) {
    std::size_t seen = 0;
    auto run = run_git(shell("yes"), [&](std::string_view chunk) {
        seen += chunk.size();
        return seen < 100000;
    });
    ASSERT_TRUE(run.ok());
    EXPECT_FALSE(run->finished);
    EXPECT_GE(seen, 100000u);
}

TEST(GitCommand, TextIsKeptOnlyWhenWholeAndSuccessful) {
    struct Case {
        std::string script;
        std::size_t cap;
        bool ok;
        std::string text;
    } cases[] = {
        {"printf 'true\\n'", 64, true, "true\n"},
        {"printf 'true\\n'; exit 3", 64, false, ""},
        {"printf '0123456789'", 9, false, ""},
        {"printf '0123456789'", 10, true, "0123456789"},
        {"printf 'x' >&2", 64, true, ""}, // standard error is not read
    };
    for (const auto& c : cases) {
        auto text = git_text(shell(c.script), c.cap);
        ASSERT_TRUE(text.ok()) << c.script;
        EXPECT_EQ(text->ok, c.ok) << c.script;
        EXPECT_EQ(text->text, c.text) << c.script;
    }
}

TEST(GitCommand, StandardInputIsTheNullDevice) {
    auto text = git_text(shell("cat; echo end"), 64);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->text, "end\n");
}

TEST(GitCommand, AProgramThatCannotStartIsReportedWithTheSystemText) {
    auto run = git_text(base::ProcessSpec("/nonexistent/git"), 64);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(git_unavailable_reason(run.error()), "git unavailable: No such file or directory (os error 2)");
}

// The answer every area reads: a real repository's output, and nothing where git has none.
TEST(GitCommand, OutputOfAFinishedCommandInARepository) {
    TempDir dir;
    EXPECT_FALSE(git_output(dir.path(), {"rev-parse", "--is-inside-work-tree"}).has_value());
    EXPECT_FALSE(git_head_commit(dir.path()).has_value());

    quillmark::testing::write_file(dir / "a.txt", "a\n");
    const std::string head = quillmark::testing::git_commit_all(dir.path());
    EXPECT_EQ(git_output(dir.path(), {"rev-parse", "--is-inside-work-tree"}), "true\n");
    EXPECT_EQ(git_head_commit(dir.path()), head);
    EXPECT_FALSE(git_output(dir.path(), {"rev-parse", "--is-inside-work-tree"}, kGitDeadline, 4).has_value());
    // A file name that is not UTF-8 makes the listing unreadable as text.
    quillmark::testing::write_file(dir / "b\xFF.txt", "b\n");
    EXPECT_FALSE(git_output(dir.path(), {"ls-files", "--others", "-z"}).has_value());
}

} // namespace
} // namespace quillmark::config::git
