// The hardened git runner: its arguments and environment as a fake git records them, the
// once-per-process version probe, and untracked-file listing against the installed git.
#include "config/git/git_runner.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::config::git {
namespace {

using quillmark::testing::read_file;
using quillmark::testing::ScopedEnv;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// The fallback keeps the fake git's script working when PATH is unset, as it calls env, grep and
// sort.
std::string current_path_variable() {
    const char* path = ::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
}

// A `git` that records every call's arguments (one per line, after a "CALL" line) and the GIT_
// variables of interest it saw, and prints the given version for `--version`.
class FakeGit {
public:
    // The fake's directory goes first in PATH, so a bare "git" finds it before an installed one.
    // The script appends to argv.log but overwrites env.log: the first gathers all calls in order,
    // the second holds only the latest call's variables.
    explicit FakeGit(const std::string& version_line) : m_path("PATH", (m_dir.path().string() + ":" + current_path_variable())) {
        write_file(m_dir / "git",
                   "#!/bin/sh\n"
                   "{ echo CALL; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + (m_dir / "argv.log").string() + "'\n"
                   "env | grep -E '^GIT_(CONFIG|ATTR|OPTIONAL|EXTERNAL|DIFF|PAGER|TRACE_KEPT)' | sort > '" + (m_dir / "env.log").string() + "'\n"
                   "if [ \"$1\" = --version ]; then echo '" + version_line + "'; fi\n"
                   "exit 0\n");
        // Without the execute permission the PATH lookup could not start the script.
        fs::permissions(m_dir / "git", fs::perms::owner_all);
        // The probe's answer is cached for the process, so it is dropped once the script is ready;
        // the next command built then asks this fake.
        reset_attr_source_probe_for_tests();
    }
    // Keeps this fake's version from reaching later tests. The body runs before the members are
    // destroyed, and after it PATH is restored before the directory is removed.
    ~FakeGit() { reset_attr_source_probe_for_tests(); }

    std::string argv_log() const { return read_file(m_dir / "argv.log"); }
    std::string env_log() const { return read_file(m_dir / "env.log"); }

private:
    // Must stay declared before m_path, whose initialiser uses this directory's path.
    TempDir m_dir;
    ScopedEnv m_path;
};

// The arguments expected before any subcommand, in exact order, since whole vectors are compared.
// Git accepts these global options only ahead of the subcommand.
std::vector<std::string> leading_args(bool attr_source, const std::string& dir) {
    std::vector<std::string> args = {"-c", "core.fsmonitor=false", "-c", "core.untrackedCache=false", "-c", "diff.external=",
                                     "-c", "core.pager=cat",       "-c", "core.attributesFile=/dev/null"};
    // Left out for a git older than 2.40, which does not know the option and would refuse the
    // whole command.
    if (attr_source) args.push_back("--attr-source=4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    args.push_back("-C");
    args.push_back(dir);
    return args;
}

// Mirrors the script's format: the calls {"--version"} and {"-C", "x"} give
// "CALL\n--version\nCALL\n-C\nx\n".
std::string log_of(const std::vector<std::vector<std::string>>& calls) {
    std::string out;
    for (const auto& call : calls) {
        out += "CALL\n";
        for (const auto& a : call) out += a + "\n";
    }
    return out;
}

TEST(HardenedGit, ArgumentsFollowTheInstalledVersion) {
    struct Case {
        const char* version_line;
        bool attr_source;
    };
    // 2.40.0 is the first version that gets the option. The 2.39.3 row also carries a vendor
    // suffix after the number.
    const Case cases[] = {
        {"git version 2.43.0", true},
        {"git version 2.40.0", true},
        {"git version 2.39.3 (Apple Git-145)", false},
    };
    for (const auto& c : cases) {
        FakeGit git(c.version_line);
        TempDir repo;
        // Building the command already runs the version probe, which is why the log below begins
        // with a "--version" call before the status one.
        base::ProcessSpec spec = hardened_git_command(repo.path());
        EXPECT_EQ(spec.program, "git");
        EXPECT_EQ(spec.args, leading_args(c.attr_source, repo.path().string())) << c.version_line;
        spec.arg("status");
        auto run = base::run_capture(spec, "");
        ASSERT_TRUE(run.ok()) << run.error().message();
        std::vector<std::string> call = leading_args(c.attr_source, repo.path().string());
        call.push_back("status");
        EXPECT_EQ(git.argv_log(), log_of({{"--version"}, call})) << c.version_line;
    }
}

// Five of the inherited variables must vanish, GIT_CONFIG_NOSYSTEM must change from 0 to 1, and
// GIT_TRACE_KEPT must pass through, showing that not everything starting with GIT_ is dropped. The
// fake's pattern matches the removed names too, so a survivor would appear in the log.
TEST(HardenedGit, EnvironmentIsScrubbed) {
    FakeGit git("git version 2.43.0");
    ScopedEnv pager("GIT_PAGER", "less");
    ScopedEnv external("GIT_EXTERNAL_DIFF", "/tmp/evil");
    ScopedEnv opts("GIT_DIFF_OPTS", "-u9");
    ScopedEnv attr("GIT_ATTR_SOURCE", "HEAD");
    ScopedEnv count("GIT_CONFIG_COUNT", "1");
    ScopedEnv nosystem("GIT_CONFIG_NOSYSTEM", "0");
    ScopedEnv kept("GIT_TRACE_KEPT", "0");
    TempDir repo;
    auto run = base::run_capture(hardened_git_command(repo.path()).arg("status"), "");
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(git.env_log(),
              "GIT_ATTR_NOSYSTEM=1\n"
              "GIT_CONFIG_GLOBAL=/dev/null\n"
              "GIT_CONFIG_NOSYSTEM=1\n"
              "GIT_CONFIG_SYSTEM=/dev/null\n"
              "GIT_OPTIONAL_LOCKS=0\n"
              "GIT_TRACE_KEPT=0\n");
}

TEST(HardenedGit, VersionIsProbedOncePerProcess) {
    FakeGit git("git version 2.43.0");
    TempDir repo;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Eight threads build five commands each, 40 in all, racing for the first probe; the
            // log may still hold a single "--version" call.
            for (int j = 0; j < 5; ++j) (void)hardened_git_command(repo.path());
        });
    // All threads must be done before the log is read, or a late second probe could go unseen.
    for (auto& t : threads) t.join();
    EXPECT_EQ(git.argv_log(), "CALL\n--version\n");
    EXPECT_TRUE(git_supports_attr_source());
}

TEST(HardenedGit, ProbeAnswerCanBeFixedForTests) {
    FakeGit git("git version 2.43.0");
    // Has to follow the construction of FakeGit, whose constructor clears the cached answer. The
    // given false wins although this fake would report 2.43.0, and the empty log shows it was not
    // asked.
    reset_attr_source_probe_for_tests(false);
    TempDir repo;
    EXPECT_EQ(hardened_git_command(repo.path()).args, leading_args(false, repo.path().string()));
    EXPECT_EQ(git.argv_log(), "");
}

TEST(HardenedGit, WithoutGitOnPath) {
    TempDir empty;
    // Replaces PATH entirely instead of extending it, so an installed git cannot be found either.
    ScopedEnv path("PATH", empty.path().string());
    reset_attr_source_probe_for_tests();
    TempDir repo;
    base::ProcessSpec spec = hardened_git_command(repo.path());
    // A probe that cannot start counts as an old git: the command is still built, without the
    // option, and the failure appears only when it is run.
    EXPECT_EQ(spec.args, leading_args(false, repo.path().string()));
    EXPECT_FALSE(git_supports_attr_source());
    EXPECT_FALSE(base::run_capture(spec.arg("status"), "").ok());
    // Otherwise the false found here would stay cached for the tests that follow.
    reset_attr_source_probe_for_tests();
}

// The version is the first word that begins with a digit, wherever it stands, and its parts are
// compared as numbers: 2.4.1 is too old because 4 is less than 40, and 3.0 is new enough whatever
// its minor part. A missing or unreadable minor, a number too large to hold, or a byte that is not
// valid UTF-8 anywhere in the output all give false.
TEST(GitVersionOutput, Parsing) {
    struct Case {
        std::string_view output;
        bool yes;
    };
    const Case cases[] = {
        {"git version 2.43.0\n", true},
        {"git version 2.40.0", true},
        {"git version 3.0", true},
        {"git version 2.+41", true},
        {"git version +2.41", false}, // the word must begin with a digit
        {"git version 2.39.3 (Apple Git-145)\n", false},
        {"git version 2.4.1", false},
        {"git version 1.99.9", false},
        {"git version 2", false},
        {"git version 2..1", false},
        {"git version 2.x", false},
        {"git version 99999999999.1", false},
        {"no digits here", false},
        {"", false},
        {"git version 2.43.0 \xff", false},
        {"weird 2.45.windows.1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(version_output_supports_attr_source(c.output), c.yes) << c.output;
}

// Runs the installed git with no user or system configuration, for setting up repositories.
void setup_git(const fs::path& dir, std::vector<std::string> args) {
    // Built by hand and not through the runner under test, so setting up a repository does not
    // depend on it. A failed ASSERT here returns from this helper only; the calling test carries
    // on.
    base::ProcessSpec spec("git");
    spec.set_env("GIT_CONFIG_GLOBAL", "/dev/null").set_env("GIT_CONFIG_NOSYSTEM", "1");
    spec.arg("-C").arg(dir.string());
    for (auto& a : args) spec.arg(std::move(a));
    auto run = base::run_capture(spec, "");
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->status.success()) << run->stderr_bytes;
}

// Clears the probe on both sides, so these tests ask the real git for its version and leave no
// answer behind.
class InstalledGit : public ::testing::Test {
protected:
    void SetUp() override { reset_attr_source_probe_for_tests(); }
    void TearDown() override { reset_attr_source_probe_for_tests(); }
};

TEST_F(InstalledGit, RepositoryAndUserHooksDoNotRun) {
    TempDir home;
    TempDir repo;
    // The hook's only effect is to create this file, so its existence tells whether a configured
    // program was started.
    fs::path marker = home / "ran";
    write_file(home / "hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 0\n");
    fs::permissions(home / "hook.sh", fs::perms::owner_all);
    std::string hook = (home / "hook.sh").string();
    // One hook serves as file-system monitor, pager and external diff, and the same text goes into
    // both the user's and the repository's configuration.
    std::string settings = "[core]\n\tfsmonitor = " + hook + "\n\tpager = " + hook + "\n[diff]\n\texternal = " + hook + "\n";
    write_file(home / ".gitconfig", settings);
    setup_git(repo.path(), {"init", "-q"});
    write_file(repo / "a.txt", "one\n");
    setup_git(repo.path(), {"add", "a.txt"});
    // The identity is passed on the command line because setup_git shuts out the user
    // configuration that would normally supply it.
    setup_git(repo.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "one"});
    // Leaves an uncommitted change, without which diff would have nothing to show and would start
    // no external program.
    write_file(repo / "a.txt", "two\n");
    {
        // Comes after the commits, since setup_git does honour the repository's own configuration
        // and would run the hook. The block closes the stream, so the settings are on disk before
        // git reads them.
        std::ofstream append(repo / ".git" / "config", std::ios::app);
        append << settings;
    }
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv external("GIT_EXTERNAL_DIFF", hook);

    // The set-up is live: plain git runs the hook, as external diff and as file-system monitor.
    for (const char* sub : {"diff", "status"}) {
        base::ProcessSpec plain("git");
        plain.arg("-C").arg(repo.path().string()).arg(sub);
        ASSERT_TRUE(base::run_capture(plain, "").ok());
        ASSERT_TRUE(fs::exists(marker)) << sub;
        // Removed so that each command has to create it anew; the loop over the hardened commands
        // also relies on starting without it.
        fs::remove(marker);
    }

    // Git before 2.40 takes the empty `diff.external` as a program to run and refuses to
    // write a patch; either way nothing configured is started.
    const std::vector<std::vector<std::string>> commands = {
        {"status"}, {"diff", "--name-status"}, {"diff", "--no-ext-diff"}, {"diff"}};
    for (const auto& command : commands) {
        base::ProcessSpec spec = hardened_git_command(repo.path());
        for (const auto& a : command) spec.arg(a);
        auto run = base::run_capture(spec, "");
        ASSERT_TRUE(run.ok()) << run.error().message();
        if (command != std::vector<std::string>{"diff"}) { EXPECT_TRUE(run->status.success()) << command[0] << ": " << run->stderr_bytes; }
        EXPECT_FALSE(fs::exists(marker)) << command[0];
    }
    // Checks that the runner still yields a real patch and does not merely keep the hook quiet by
    // printing nothing. With --no-ext-diff this holds for older git versions as well.
    auto diff = base::run_capture(hardened_git_command(repo.path()).arg("diff").arg("--no-ext-diff"), "");
    ASSERT_TRUE(diff.ok());
    EXPECT_NE(diff->stdout_bytes.find("+two"), std::string::npos) << diff->stdout_bytes;
}

} // namespace
} // namespace quillmark::config::git
