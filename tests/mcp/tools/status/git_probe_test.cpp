// The git facts of the freshness verdict: the staged-line reader and git's path quoting as
// tables, and the probe against real repositories, a plain directory and a missing git.
#include "mcp/tools/status/git_probe.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_git.h"
#include "support/git_repo.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::status {
namespace {

using quillmark::testing::git_commit_all;
using quillmark::testing::git_in;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// The untracked-source check started and answered at once.
std::optional<bool> detect_untracked_source(const std::set<std::string, std::less<>>& extensions,
                                            const std::filesystem::path& root) {
    // Uses the default timeout. The answer has three values: true or false from a listing, and
    // nullopt where none was obtained, as outside a repository or with an empty set of extensions.
    return UntrackedCheck::start(extensions, root).finish();
}

// Fields are separated by tabs. A rename or copy carries a similarity score and two paths; the
// score is dropped and the new path kept, so R100 with old.py and new.py gives R and new.py. A
// line without a status or path, or a rename with a single path, gives nullopt. The octal bytes
// \303\251 are 0xC3 0xA9, the UTF-8 form of é.
TEST(StagedLine, ReadsStatusAndPath) {
    struct Case {
        std::string line;
        std::optional<StagedChange> expected;
    } cases[] = {
        {"M\tapp/a.py", StagedChange{"M", "app/a.py"}},
        {"A\tnew.py", StagedChange{"A", "new.py"}},
        {"D\tgone.py", StagedChange{"D", "gone.py"}},
        {"R100\told.py\tnew.py", StagedChange{"R", "new.py"}},
        {"C075\tsrc.py\tcopy.py", StagedChange{"C", "copy.py"}},
        {"T\tlink", StagedChange{"T", "link"}},
        {"M\t\"caf\\303\\251.py\"", StagedChange{"M", "caf\xc3\xa9.py"}},
        {"", std::nullopt},
        {"\tpath.py", std::nullopt},
        {"M", std::nullopt},
        {"M\t", std::nullopt},
        {"R100\told.py", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_staged_line(c.line), c.expected) << c.line;
}

// Text without surrounding quotes passes through unchanged; within quotes, C-style escapes are
// decoded. Octal escapes take one to three digits: \101 is 65, the letter A, and \60 ends at the x
// and is 48, the digit 0. For \1234 the first three digits give 83, the letter S, and the 4 stays
// as text.
TEST(StagedLine, UnquotesGitPaths) {
    struct Case {
        std::string field;
        std::string expected;
    } cases[] = {
        {"plain.py", "plain.py"},
        {"\"a\\\"b\"", "a\"b"},
        {"\"back\\\\slash\"", "back\\slash"},
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
        {"\"\\101\\60x\"", "A0x"},
        {"\"\\777\"", "\xef\xbf\xbd"},    // 0o777 kept to 8 bits: 0xff, not UTF-8
        {"\"\\1234\"", "S4"},             // at most three octal digits
        {"\"\\q\"", "\\q"},               // an unknown escape keeps its backslash
        {"\"end\\\"", "end\\"},           // a backslash at the end stays
        {"\"", "\""},                     // one quote is not a quoted field
        {"\"\"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unquote_git_path(c.field), c.expected) << c.field;
}

// Just the last dot of the file name counts, not one in a directory name, and a leading dot starts
// a hidden name and not an extension. "x." has an extension that is empty, which differs from
// nullopt for no extension. Letter case is kept, so PY and py are different.
TEST(StagedLine, ExtensionOfTheFileName) {
    struct Case {
        std::string path;
        std::optional<std::string_view> expected;
    } cases[] = {
        {"a/b.py", "py"}, {"a.tar.gz", "gz"}, {"dir.d/file", std::nullopt}, {".bashrc", std::nullopt},
        {"a/.hidden", std::nullopt}, {"x.", ""}, {"Makefile", std::nullopt}, {"a/b.PY", "PY"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.expected) << c.path;
}

TEST(GitProbe, OutsideARepository) {
    TempDir dir;
    const GitProbe probe = probe_git_state(dir.path());
    // Git ran and answered, so it is available; the reason explains why there are no commit facts.
    // The temporary directory must not lie inside a work tree itself, or git would find that one.
    EXPECT_TRUE(probe.available);
    EXPECT_FALSE(probe.is_repo);
    EXPECT_EQ(probe.reason, "not a git repository");
    EXPECT_EQ(probe.current_commit, std::nullopt);
    EXPECT_EQ(probe.head_committed_at, std::nullopt);
    EXPECT_TRUE(probe.staged.empty());
    EXPECT_EQ(detect_untracked_source({"py"}, dir.path()), std::nullopt);
}

TEST(GitProbe, GitMissingFromPath) {
    TempDir dir;
    TempDir repo;
    write_file(repo / "a.py", "a\n");
    git_commit_all(repo.path());
    // PATH names a directory that is not created, so no git is found. The repository above has to
    // be made first, while git can still be run. The optional lets the override end before the end
    // of the test.
    std::optional<quillmark::testing::ScopedEnv> path(std::in_place, "PATH", (dir.path() / "empty").string());
    const GitProbe probe = probe_git_state(dir.path());
    // In a repository, a git that cannot be run leaves the commit facts unknown.
    const GitProbe in_repo = probe_git_state(repo.path());
    // Puts PATH back before the checks, so it is restored even where an expectation fails.
    path.reset();
    EXPECT_FALSE(probe.available);
    EXPECT_FALSE(probe.is_repo);
    // The same error is judged by place: in a plain directory there are no commit facts to lose,
    // so the probe has not failed, while in a repository the facts exist and stay unknown.
    EXPECT_FALSE(probe.failed);
    EXPECT_EQ(probe.reason, "git unavailable: No such file or directory (os error 2)");
    EXPECT_FALSE(in_repo.available);
    EXPECT_TRUE(in_repo.failed);
    EXPECT_EQ(in_repo.reason, "git unavailable: No such file or directory (os error 2)");
}

// A `.git` that git cannot read is no plain directory outside a repository: the probe fails.
TEST(GitProbe, ARepositoryGitCannotReadFailsTheProbe) {
    // Each entry breaks a working repository in a different way: unreadable contents in HEAD, no
    // HEAD file, and a .git directory with nothing in it.
    const std::pair<const char*, std::function<void(const std::filesystem::path&)>> cases[] = {
        {"HEAD is garbage", [](const std::filesystem::path& root) { write_file(root / ".git" / "HEAD", "\x01garbage\n"); }},
        {"HEAD is gone", [](const std::filesystem::path& root) { std::filesystem::remove(root / ".git" / "HEAD"); }},
        {"an empty .git", [](const std::filesystem::path& root) {
             std::filesystem::remove_all(root / ".git");
             std::filesystem::create_directory(root / ".git");
         }},
    };
    for (const auto& [name, damage] : cases) {
        TempDir dir;
        write_file(dir / "a.py", "a\n");
        git_commit_all(dir.path());
        std::filesystem::create_directories(dir / "sub");
        // Must come after the commit, which needs an intact repository.
        damage(dir.path());
        // Probing from sub as well shows that .git is also looked for in parent directories: both
        // roots must name the same .git in their reason.
        for (const std::filesystem::path& root : {dir.path(), dir / "sub"}) {
            const GitProbe probe = probe_git_state(root);
            EXPECT_TRUE(probe.failed) << name;
            EXPECT_FALSE(probe.is_repo) << name;
            EXPECT_EQ(probe.reason, "git does not recognise the repository at " + (dir / ".git").string()) << name;
        }
    }
}

TEST(GitProbe, CommitDateAndStagedChanges) {
    TempDir dir;
    write_file(dir / "a.py", "a\n");
    write_file(dir / "old.py", "old\n");
    write_file(dir / "keep.txt", "k\n");
    const std::string head = git_commit_all(dir.path());
    // git mv changes the index at once. The content stays the same, so the pair is reported as one
    // rename and not as a deletion plus an addition.
    git_in(dir.path(), {"mv", "old.py", "renamed.py"});
    write_file(dir / "a.py", "changed\n");
    git_in(dir.path(), {"add", "a.py"});
    // Not added to the index, so keep.txt must be absent from the staged list below.
    write_file(dir / "keep.txt", "unstaged edit\n");

    const GitProbe probe = probe_git_state(dir.path());
    EXPECT_TRUE(probe.available);
    EXPECT_TRUE(probe.is_repo);
    // A successful probe carries no reason; the text is there when something is to be explained.
    EXPECT_EQ(probe.reason, std::nullopt);
    EXPECT_EQ(probe.current_commit, head);
    ASSERT_TRUE(probe.head_committed_at);
    EXPECT_EQ(probe.head_committed_at->size(), 25u) << *probe.head_committed_at; // 2026-01-01T00:00:00+00:00
    EXPECT_EQ(probe.staged, (std::vector<StagedChange>{{"M", "a.py"}, {"R", "renamed.py"}}));
    EXPECT_EQ(probe.to_top, "");
}

TEST(GitProbe, ARootBelowTheTopOfTheWorkTree) {
    TempDir dir;
    write_file(dir / "sub" / "a.py", "a\n");
    git_commit_all(dir.path());
    write_file(dir / "sub" / "a.py", "b\n");
    // The staged path is reported from the top of the work tree even though the probe starts in
    // sub. to_top holds the way up, so sub plus "../" plus "sub/a.py" reaches the file again.
    git_in(dir.path(), {"add", "-A"});
    const GitProbe probe = probe_git_state(dir / "sub");
    EXPECT_EQ(probe.staged, (std::vector<StagedChange>{{"M", "sub/a.py"}}));
    EXPECT_EQ(probe.to_top, "../");
}

TEST(GitProbe, AnEmptyRepositoryHasNoCommitFacts) {
    TempDir dir;
    // After init, HEAD names a branch that has no commit yet. This is still a repository, and its
    // commit facts are simply absent.
    git_in(dir.path(), {"init", "-q"});
    const GitProbe probe = probe_git_state(dir.path());
    EXPECT_TRUE(probe.is_repo);
    EXPECT_EQ(probe.current_commit, std::nullopt);
    EXPECT_EQ(probe.head_committed_at, std::nullopt);
    EXPECT_TRUE(probe.staged.empty());
}

// A git that gives no answer of its own is no "not a git repository": the probe is unavailable,
// failed, with the command and what happened, whichever command it was.
TEST(GitProbe, AGitThatGivesNoAnswerFailsTheProbe) {
    // body is shell code that the fake git runs. It matches on the whole argument string and
    // disturbs one command; the others must still be answered, or the probe would not get as far
    // as log or diff. Between them the rows cover a timeout, a plain exit code, a death by signal,
    // and failures in the later commands.
    struct Case {
        std::string body;
        std::string reason;
    } cases[] = {
        {R"(case "$*" in *is-inside-work-tree*) sleep 30;; esac)",
         "git rev-parse --is-inside-work-tree timed out after 3000 ms and was killed"},
        {R"(case "$*" in *is-inside-work-tree*) exit 1;; esac)",
         "git rev-parse --is-inside-work-tree exited with exit status: 1"},
        {R"(case "$*" in *is-inside-work-tree*) kill -9 $$;; esac)",
         "git rev-parse --is-inside-work-tree was stopped by signal: 9 (SIGKILL)"},
        {R"(case "$*" in *log\ -1*) sleep 30;; esac)",
         "git log -1 --format=%H%n%cI HEAD timed out after 3000 ms and was killed"},
        {R"(case "$*" in *diff\ --cached*) echo "fatal: bad object" >&2; exit 128;; esac)",
         "git diff --cached --name-status -M HEAD exited with exit status: 128"},
    };
    TempDir dir;
    write_file(dir / "a.py", "a\n");
    git_commit_all(dir.path());
    for (const auto& c : cases) {
        quillmark::testing::FakeGit fake(c.body);
        // The sleep of 30 seconds is far beyond this limit, so the command is killed instead of
        // ending by itself. The same number appears in the expected reason.
        const GitProbe probe = probe_git_state(dir.path(), std::chrono::milliseconds(3000));
        EXPECT_TRUE(probe.failed) << c.body;
        EXPECT_FALSE(probe.available) << c.body;
        EXPECT_EQ(probe.reason, c.reason) << c.body;
        // Facts are given all or none: in the diff row the log command had already answered, yet
        // the commit is dropped with the rest.
        EXPECT_EQ(probe.current_commit, std::nullopt) << c.body;
        EXPECT_TRUE(probe.staged.empty()) << c.body;
    }
    // git's own answers are no failure: outside a repository, and an untracked listing there.
    TempDir plain;
    // The last fake git ended with the loop body, so this is the real git's answer.
    const GitProbe outside = probe_git_state(plain.path());
    EXPECT_FALSE(outside.failed);
    EXPECT_EQ(outside.reason, "not a git repository");
}

TEST(UntrackedSource, AListingThatGivesNoAnswerFailsTheProbeInsideAWorkTree) {
    TempDir dir;
    write_file(dir / "a.py", "a\n");
    git_commit_all(dir.path());
    // Stalls the untracked listing alone, so the commands of the probe itself still succeed.
    quillmark::testing::FakeGit fake(R"(case "$*" in *ls-files*) sleep 30;; esac)");
    GitProbe probe = probe_git_state(dir.path());
    // gtest evaluates the streamed message just when the assertion fails. On success reason is
    // empty and must not be dereferenced.
    ASSERT_FALSE(probe.failed) << *probe.reason;
    auto check = UntrackedCheck::start({"py"}, dir.path(), std::chrono::milliseconds(3000));
    // Besides returning the answer, this writes a failed listing into the probe passed in, turning
    // a probe that had succeeded into a failed one.
    EXPECT_EQ(finish_untracked(check, probe), std::nullopt);
    EXPECT_TRUE(probe.failed);
    EXPECT_EQ(probe.reason, "git ls-files --others --exclude-standard -z timed out after 3000 ms and was killed");
}

TEST(UntrackedSource, OnlyIndexedExtensionsCountAndIgnoredFilesDoNot) {
    TempDir dir;
    write_file(dir / "a.py", "a\n");
    write_file(dir / ".gitignore", "ignored.rs\n");
    git_commit_all(dir.path());
    EXPECT_EQ(detect_untracked_source({"py"}, dir.path()), false);
    // With no extensions to look for the question has no answer, so the result is nullopt and not
    // false.
    EXPECT_EQ(detect_untracked_source({}, dir.path()), std::nullopt);
    write_file(dir / "ignored.rs", "x\n");
    // Two files that must not count for different reasons: ignored.rs has a wanted extension but
    // is excluded by .gitignore, and notes.md is untracked but its extension is not in the set.
    write_file(dir / "notes.md", "x\n");
    EXPECT_EQ(detect_untracked_source({"py", "rs"}, dir.path()), false);
    // The file sits in a directory that is itself untracked, so the listing has to name files
    // inside it and not just the directory.
    write_file(dir / "deep" / "new.rs", "x\n");
    EXPECT_EQ(detect_untracked_source({"py", "rs"}, dir.path()), true);
    EXPECT_EQ(detect_untracked_source({"py"}, dir.path()), false);
}

TEST(UntrackedSource, StopsAtTheFirstMatchOfALongListing) {
    TempDir dir;
    // Comes before the files are written, so all 3001 of them are untracked.
    git_commit_all(dir.path());
    for (int i = 0; i < 3000; ++i) write_file(dir / fmt::format("f{}.txt", i), "");
    // Sorts ahead of the f names, so the match stands at the front of a long listing. The rs query
    // has no match and can be answered false just after the whole listing was read.
    write_file(dir / "a_first.py", "");
    EXPECT_EQ(detect_untracked_source({"py"}, dir.path()), true);
    EXPECT_EQ(detect_untracked_source({"rs"}, dir.path()), false);
}

} // namespace
} // namespace quillmark::mcp::tools::status
