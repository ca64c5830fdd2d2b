// The kept verdict against a real repository: every change made before a call shows in that
// call's verdict exactly as a fresh computation gives it, while a call on an unchanged project
// reads nothing again, a directory outside any work tree asks git nothing after the first call,
// concurrent calls share one computation, and a git that gives no answer is asked again.
#include "mcp/tools/status/freshness_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_git.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::status {
namespace {

using quillmark::testing::FakeGit;
using quillmark::testing::git_commit_all;
using quillmark::testing::git_in;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

constexpr const char* kAnalyzedAt = "2026-06-01T12:00:00Z";

void date_before_analysis(const fs::path& path) {
    const timespec at{1780315200 - 3600, 0};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A committed project analysed after its files were written: a.py, b.py, sub/c.py indexed,
// build/ ignored, a branch `other` one empty commit ahead.
struct Project {
    TempDir dir;
    fs::path root;
    std::shared_ptr<IndexState> state = std::make_shared<IndexState>();

    Project() {
        root = dir / "project";
        for (const char* file : {"a.py", "b.py", "sub/c.py"}) write_file(root / file, "x = 1\n");
        write_file(root / ".gitignore", "build/\n");
        fs::create_directories(root / "build");
        const std::string head = git_commit_all(root);
        git_in(root, {"branch", "-q", "other"});
        git_in(root, {"checkout", "-q", "other"});
        git_in(root, {"commit", "-q", "--allow-empty", "-m", "ahead"});
        git_in(root, {"checkout", "-q", "-"});
        for (const char* file : {"a.py", "b.py", "sub/c.py"}) {
            date_before_analysis(root / file);
            state->files.push_back(file);
        }
        state->extensions = {"py"};
        state->analyzed_at = kAnalyzedAt;
        state->analyzed_commit = head;
    }
    FreshnessFacts fresh_computation() const { return compute_freshness_facts(root, *state); }
};

// The counts of reads hold only where the system gives change notifications (a user can run out
// of them); without, every call reads all, which the other tests cover.
struct KeptVerdict : ::testing::Test, Project {
    void SetUp() override {
        if (!base::ChangeWatch::open()) GTEST_SKIP() << "no change notifications on this system";
    }
};

// The verdict's visible parts, to compare a kept verdict with a fresh computation.
std::string describe(const FreshnessFacts& facts) {
    std::string out = std::string(overall_text(facts.scan.overall)) + " modified:";
    for (const auto& path : facts.scan.modified) out += " " + path;
    out += " missing:";
    for (const auto& path : facts.scan.missing) out += " " + path;
    out += " dirty:";
    for (const auto& d : facts.scan.dirty) out += " " + d.status + d.path;
    out += " untracked:" + std::string(facts.untracked_source ? (*facts.untracked_source ? "yes" : "no") : "null");
    out += " commit:" + facts.git.current_commit.value_or("none");
    return out;
}

TEST(KeptVerdictChanges, EveryChangeBeforeACallShowsInIt) {
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> change;
        std::string expected_start; // of describe()
    } cases[] = {
        {"an edit of an indexed file", [](const fs::path& r) { write_file(r / "a.py", "x = 2\n"); },
         "drift modified: a.py missing:"},
        {"a write through another link of it",
         [](const fs::path& r) {
             fs::create_hard_link(r / "sub" / "c.py", r.parent_path() / "elsewhere.py");
             write_file(r.parent_path() / "elsewhere.py", "y = 1\n");
         },
         "drift modified: sub/c.py missing:"},
        {"a commit", [](const fs::path& r) { git_in(r, {"commit", "-q", "--allow-empty", "-m", "next"}); },
         "drift modified: missing: dirty: untracked:no commit:"},
        {"a branch switch", [](const fs::path& r) { git_in(r, {"checkout", "-q", "other"}); },
         "drift modified: missing: dirty: untracked:no commit:"},
        {"a new source file", [](const fs::path& r) { write_file(r / "new.py", ""); },
         "stale_worktree modified: missing: dirty: untracked:yes"},
        {"a new source file in a new directory", [](const fs::path& r) { write_file(r / "deep" / "er" / "n.py", ""); },
         "stale_worktree modified: missing: dirty: untracked:yes"},
        {"a new file staged", [](const fs::path& r) {
             write_file(r / "new.py", "");
             git_in(r, {"add", "new.py"});
         },
         "fresh modified: missing: dirty: Anew.py untracked:no"},
        {"an indexed file deleted", [](const fs::path& r) { fs::remove(r / "b.py"); },
         "drift modified: missing: b.py"},
        {"its directory renamed", [](const fs::path& r) { fs::rename(r / "sub", r / "moved"); },
         "drift modified: missing: sub/c.py"},
        {"the ignore rules changed", [](const fs::path& r) {
             write_file(r / "build" / "gen.py", "");
             write_file(r / ".gitignore", "");
         },
         "stale_worktree modified: missing: dirty: untracked:yes"},
    };
    for (const auto& c : cases) {
        Project project;
        FreshnessCache cache(project.root);
        ASSERT_EQ(overall_text(cache.evaluate(project.state).scan.overall), "fresh") << c.label;
        c.change(project.root);
        const FreshnessFacts kept = cache.evaluate(project.state);
        EXPECT_EQ(describe(kept), describe(project.fresh_computation())) << c.label;
        EXPECT_TRUE(describe(kept).starts_with(c.expected_start)) << c.label << ": " << describe(kept);
    }
}

TEST_F(KeptVerdict, AnUnchangedProjectIsReadOnce) {
    FakeGit git;
    FreshnessCache cache(root);
    const FreshnessFacts first = cache.evaluate(state);
    const std::size_t commands = git.calls().size();
    EXPECT_GT(commands, 0u);
    // Another copy of the same state (another pooled connection's) and writes the verdict does
    // not rest on: an ignored file and a file of no indexed directory's name.
    auto copy = std::make_shared<IndexState>(*state);
    write_file(root / "build" / "out.py", "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(describe(cache.evaluate(i == 1 ? copy : state)), describe(first));
    EXPECT_EQ(git.calls().size(), commands);
    const auto reads = cache.reads();
    EXPECT_EQ(reads.repository, 1u);
    EXPECT_EQ(reads.work_tree, 1u);
    EXPECT_EQ(reads.files, 1u);
    // An edit reads the files again, and runs no git command.
    write_file(root / "a.py", "x = 3\n");
    EXPECT_EQ(cache.evaluate(state).scan.modified, std::vector<std::string>{"a.py"});
    EXPECT_EQ(git.calls().size(), commands);
    EXPECT_EQ(cache.reads().files, 2u);
}

TEST_F(KeptVerdict, OutsideAWorkTreeGitIsAskedOnceUntilOneAppears) {
    TempDir plain;
    write_file(plain / "a.py", "");
    date_before_analysis(plain / "a.py");
    auto only_a = std::make_shared<IndexState>(*state);
    only_a->files = {"a.py"};
    FakeGit git;
    FreshnessCache cache(plain.path());
    EXPECT_EQ(cache.evaluate(only_a).git.reason, "not a git repository");
    const std::size_t commands = git.calls().size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(overall_text(cache.evaluate(only_a).scan.overall), "fresh");
    EXPECT_EQ(git.calls().size(), commands);
    git_in(plain.path(), {"init", "-q"});
    const FreshnessFacts facts = cache.evaluate(only_a);
    EXPECT_TRUE(facts.git.is_repo);
    EXPECT_EQ(facts.untracked_source, true); // a.py is untracked in the new repository
}

TEST_F(KeptVerdict, ConcurrentCallsShareOneComputation) {
    FreshnessCache cache(root);
    std::vector<std::string> seen(8);
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < seen.size(); ++i)
            callers.emplace_back([&, i] { seen[i] = describe(cache.evaluate(state)); });
    }
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(cache.reads().repository, 1u);
    EXPECT_EQ(cache.reads().files, 1u);
}

TEST_F(KeptVerdict, AGitThatGivesNoAnswerIsAskedAgainAndTheVerdictIsUnknown) {
    FreshnessCache cache(root);
    {
        FakeGit slow(R"(case "$*" in *is-inside-work-tree*) sleep 30;; esac)");
        for (int i = 0; i < 2; ++i) {
            const FreshnessFacts facts = cache.evaluate(state, std::chrono::milliseconds(3000));
            EXPECT_EQ(overall_text(facts.scan.overall), "unknown");
            EXPECT_FALSE(facts.git.available);
            EXPECT_EQ(facts.git.reason, "git rev-parse --is-inside-work-tree timed out after 3000 ms and was killed");
        }
        EXPECT_EQ(cache.reads().repository, 2u);
    }
    EXPECT_EQ(overall_text(cache.evaluate(state).scan.overall), "fresh");
}

} // namespace
} // namespace quillmark::mcp::tools::status
