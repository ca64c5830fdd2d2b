// The verdict over hand-built index states and git facts against real files: each signal on
// its own, the order of the rules, the stat cap and the staged-change resolution.
#include "mcp/tools/status/freshness.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::status {
namespace {

using quillmark::testing::LogCapture;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// Fixes the analysis time that the tests place everything else around: file times are set with
// set_mtime, commit dates are given as text, and compute_freshness compares both with this
// instant. The fixture holds the index state and git facts, tests change them by hand, and scan()
// turns them into a verdict, so no git process or index database is needed. The half second
// matters: it lets a test put a file time just before, exactly at and just after the analysis
// within one second.
constexpr const char* kFreshnessAnalyzedAt = "2026-06-01T12:00:00.500Z";

// Sets a file's modification time to `seconds` past 2026-06-01T12:00:00Z plus `nanos`.
void set_mtime(const fs::path& path, long seconds, long nanos) {
    const timespec at{1780315200 + seconds, nanos};
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {at, at};
    // ASSERT_EQ returns from this helper alone, so after a failure here the calling test carries
    // on with the file's old time.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// State shared by the tests: an empty project directory, an index state with no files, and git
// facts. gtest builds a new fixture for each test, so changes to state or git do not leak between
// them.
struct Freshness : ::testing::Test {
    TempDir dir;
    IndexState state;
    GitProbe git;

    void SetUp() override {
        state.analyzed_at = kFreshnessAnalyzedAt;
        // The baseline is a git that ran and found no repository, which leaves commit and commit
        // date unset. Drift then comes from what a test adds itself.
        git.available = true;
        git.reason = "not a git repository";
    }
    // An indexed file written before the analysis.
    void indexed(const std::string& path) {
        write_file(dir / path, "x\n");
        // Must follow write_file, which leaves the current time on the file. At -60 the file dates
        // from 11:59:00Z, 60.5 seconds before the analysis, whatever the clock of the test machine
        // says.
        set_mtime(dir / path, -60, 0);
        state.files.push_back(path);
    }
    // Computes the verdict anew from the present state, git facts and files, so a test can change
    // one of them and scan again. The default nullopt means the untracked-source answer is
    // unknown, which is not the same as false.
    FreshnessScan scan(std::optional<bool> untracked = std::nullopt) {
        return compute_freshness(dir.path(), state, git, untracked);
    }
};

TEST_F(Freshness, UntouchedFilesAreFresh) {
    indexed("a.py");
    indexed("b.py");
    const auto s = scan();
    EXPECT_EQ(s.overall, IndexDiffOverall::Fresh);
    EXPECT_FALSE(s.drift_detected);
    EXPECT_EQ(s.files_checked, 2u);
    EXPECT_TRUE(s.analyzed_at_parsed);
    // Without a commit or a commit date there is nothing to compare, so both signals are nullopt
    // and not false.
    EXPECT_EQ(s.commit_mismatch, std::nullopt);
    EXPECT_EQ(s.head_newer_than_analyze, std::nullopt);
}

TEST_F(Freshness, ModificationTimeComparedAtFullPrecision) {
    indexed("same.py");
    indexed("later.py");
    indexed("earlier.py");
    // Only a strictly later time counts as modified. A comparison cut to milliseconds would see
    // .500 for later.py too and miss the change of one nanosecond.
    set_mtime(dir / "same.py", 0, 500000000);    // exactly analyzed_at: not modified
    set_mtime(dir / "later.py", 0, 500000001);   // one nanosecond later
    set_mtime(dir / "earlier.py", 0, 499999999);
    const auto s = scan();
    EXPECT_EQ(s.modified, (std::vector<std::string>{"later.py"}));
    EXPECT_EQ(s.overall, IndexDiffOverall::Drift);
    EXPECT_TRUE(s.drift_detected);
}

TEST_F(Freshness, DeletedFileIsMissingAndDirectoriesAreSkipped) {
    indexed("a.py");
    // Goes straight into the state without a file on disk, unlike indexed().
    state.files.push_back("gone.py");
    fs::create_directories(dir / "pkg");
    state.files.push_back("pkg");
    const auto s = scan();
    EXPECT_EQ(s.missing, (std::vector<std::string>{"gone.py"}));
    EXPECT_EQ(s.skipped_non_file_paths, 1u);
    // Just a.py is counted: neither the missing file nor the directory adds to files_checked.
    EXPECT_EQ(s.files_checked, 1u);
    EXPECT_EQ(s.overall, IndexDiffOverall::Drift);
}

TEST_F(Freshness, CommitSignals) {
    indexed("a.py");
    // The first three fields are the inputs and the rest the expected answers. A nullopt in
    // mismatch or newer expects the signal to be unknown because one side of the comparison is
    // absent or cannot be read.
    struct Case {
        std::optional<std::string> head, analyzed, head_date;
        std::optional<bool> mismatch, newer;
        IndexDiffOverall overall;
    } cases[] = {
        {"abc", "abc", "2026-06-01T12:00:00+00:00", false, false, IndexDiffOverall::Fresh},
        {"abc", "abd", "2026-06-01T12:00:00+00:00", true, false, IndexDiffOverall::Drift},
        {"abc", "ABC", std::nullopt, true, std::nullopt, IndexDiffOverall::Drift}, // byte for byte
        // Same commit, later committer date: the date decides only without a commit to compare.
        {"abc", "abc", "2026-06-01T14:00:01+02:00", false, true, IndexDiffOverall::Fresh},
        {"abc", std::nullopt, "2026-06-01T14:00:01+02:00", std::nullopt, true, IndexDiffOverall::Drift},
        {"abc", std::nullopt, "2026-06-01T14:00:00+02:00", std::nullopt, false, IndexDiffOverall::Fresh},
        {"abc", std::nullopt, "not a date", std::nullopt, std::nullopt, IndexDiffOverall::Fresh},
    };
    // a.py is older than the analysis, so the overall result rests on the commit facts. Offsets
    // have to be applied: 14:00:01+02:00 is 12:00:01Z, half a second after analyzed_at and so
    // newer, while 14:00:00+02:00 is 12:00:00Z, half a second before it. Every pass overwrites all
    // three inputs, so no row sees values of the one before.
    for (const auto& c : cases) {
        git.current_commit = c.head;
        git.head_committed_at = c.head_date;
        state.analyzed_commit = c.analyzed;
        const auto s = scan();
        EXPECT_EQ(s.commit_mismatch, c.mismatch) << c.head_date.value_or("-");
        EXPECT_EQ(s.head_newer_than_analyze, c.newer) << c.head_date.value_or("-");
        EXPECT_EQ(s.overall, c.overall) << c.head_date.value_or("-");
    }
}

TEST_F(Freshness, UntrackedSourceAloneIsAStaleWorktree) {
    indexed("a.py");
    const auto s = scan(true);
    // Untracked source has a verdict of its own, weaker than Drift, yet it still sets
    // drift_detected.
    EXPECT_EQ(s.overall, IndexDiffOverall::StaleWorktree);
    EXPECT_TRUE(s.drift_detected);
    EXPECT_EQ(s.untracked_source, true);
    EXPECT_EQ(scan(false).overall, IndexDiffOverall::Fresh);
}

TEST_F(Freshness, NeverAnalyzedComesFirst) {
    state.analyzed_at.reset();
    // With untracked source reported as well, two other signals are present; the absent analysis
    // time outranks both in overall.
    state.files.push_back("gone.py");
    const auto s = scan(true);
    EXPECT_EQ(s.overall, IndexDiffOverall::NeverAnalyzed);
    EXPECT_TRUE(s.drift_detected); // the missing file still counts as drift
    // The flag turns false for a time that is present and cannot be parsed; an absent time leaves
    // it true.
    EXPECT_TRUE(s.analyzed_at_parsed);
}

TEST_F(Freshness, AnUnreadableAnalysisTimeReportsNoModification) {
    indexed("a.py");
    // 13:00:00Z would count as modified against the usual analysis time, and the 2030 commit date
    // would count as newer. With no readable time to compare against, neither is reported and the
    // verdict stays Fresh.
    set_mtime(dir / "a.py", 3600, 0);
    state.analyzed_at = "yesterday";
    git.head_committed_at = "2030-01-01T00:00:00Z";
    const auto s = scan();
    EXPECT_FALSE(s.analyzed_at_parsed);
    EXPECT_TRUE(s.modified.empty());
    EXPECT_EQ(s.head_newer_than_analyze, std::nullopt);
    EXPECT_EQ(s.overall, IndexDiffOverall::Fresh);
}

TEST_F(Freshness, NothingExaminableIsUnknown) {
    // A path through a regular file fails to stat with ENOTDIR: neither missing nor checked.
    write_file(dir / "plain", "x");
    state.files = {"plain/a.py", "plain/b.py"};
    // Replaces the facts from SetUp, so git is no longer available and cannot supply a signal
    // either.
    git = GitProbe{};
    git.reason = "git unavailable: No such file or directory (os error 2)";
    auto s = scan();
    EXPECT_EQ(s.stat_failures, 2u);
    EXPECT_EQ(s.overall, IndexDiffOverall::Unknown);
    fs::create_directories(dir / "pkg");
    // A directory that stats successfully is enough to leave Unknown, even though the two other
    // paths still fail.
    state.files.push_back("pkg");
    s = scan();
    EXPECT_EQ(s.overall, IndexDiffOverall::Fresh);
}

// Having checked no files does not by itself mean Unknown: here git is available and no stat
// failed.
TEST_F(Freshness, NoSourcePathsIsFresh) {
    const auto s = scan();
    EXPECT_EQ(s.overall, IndexDiffOverall::Fresh);
    EXPECT_EQ(s.files_checked, 0u);
}

TEST_F(Freshness, StagedChangesCountWhenTheyNameAnIndexedFile) {
    indexed("a.py");
    indexed("sub/b.py");
    git.is_repo = true;
    // An empty to_top means the project root is itself the top of the work tree, so staged paths
    // are joined to it as they stand.
    git.to_top = "";
    git.staged = {{"M", "a.py"}, {"A", "new.py"}, {"D", "sub/b.py"}, {"M", "./sub/b.py"}};
    // Staged paths are matched by resolving them on disk. With sub/b.py gone, neither its plain
    // nor its "./" spelling resolves, so both entries count as not indexed although the state
    // lists the file. That leaves a.py as the one dirty indexed file. The vanished file is also
    // missing, which is a reason for Drift in its own right.
    fs::remove(dir / "sub" / "b.py"); // a staged deletion: the path no longer resolves
    const auto s = scan();
    ASSERT_EQ(s.dirty.size(), 4u);
    EXPECT_TRUE(s.dirty[0].indexed);
    EXPECT_FALSE(s.dirty[1].indexed);
    EXPECT_FALSE(s.dirty[2].indexed);
    EXPECT_EQ(s.dirty[2].status, "D");
    // The path is reported as git gave it, not in a normalised form.
    EXPECT_EQ(s.dirty[3].path, "./sub/b.py");
    EXPECT_EQ(s.dirty_indexed_count, 1u);
    EXPECT_EQ(s.overall, IndexDiffOverall::Drift);
}

TEST_F(Freshness, StagedPathsAreTakenFromTheTopOfTheWorkTree) {
    fs::create_directories(dir / "root");
    write_file(dir / "root" / "a.py", "x");
    set_mtime(dir / "root" / "a.py", -60, 0);
    state.files = {"a.py"};
    // Leads from the project root up to the work tree's top. "root/a.py" becomes
    // root/../root/a.py, the indexed file, while "a.py" becomes root/../a.py, which lies outside
    // the project.
    git.to_top = "../";
    git.staged = {{"M", "root/a.py"}, {"M", "a.py"}};
    // The outer file has to exist so that its path resolves. It is then refused for being a
    // different file, even though its text equals the indexed "a.py".
    write_file(dir / "a.py", "outside the project");
    const auto s = compute_freshness(dir / "root", state, git, std::nullopt);
    EXPECT_TRUE(s.dirty[0].indexed);
    EXPECT_FALSE(s.dirty[1].indexed);
    EXPECT_EQ(s.dirty_indexed_count, 1u);
}

TEST_F(Freshness, TheStatCapStopsAtTwentyThousandPaths) {
    // Starting at 100000 keeps the numbers at six digits, so text order equals numeric order, from
    // m/100000 to m/119999. None of the files exist, so the size of missing tells how many paths
    // were stat-ed.
    for (std::size_t i = 0; i < kStatCap; ++i) state.files.push_back("m/" + std::to_string(100000 + i));
    {
        // This capture ends with the block, so the one opened further down counts the second
        // scan's warnings alone.
        LogCapture log;
        const auto s = scan();
        EXPECT_FALSE(s.scan_truncated);
        EXPECT_EQ(s.missing.size(), kStatCap);
        EXPECT_FALSE(log.contains("stat cap"));
    }
    // One path over the cap, sorted behind the others, so it is the one left out and m/119999
    // stays the last missing entry. The log still gives the full count of 20001.
    state.files.push_back("z/last");
    LogCapture log;
    const auto s = scan();
    EXPECT_TRUE(s.scan_truncated);
    EXPECT_EQ(s.missing.size(), kStatCap);
    EXPECT_EQ(s.missing.back(), "m/" + std::to_string(100000 + kStatCap - 1));
    EXPECT_EQ(log.count("index freshness: ingested-file count exceeds the stat cap"), 1u);
    EXPECT_TRUE(log.contains("indexed_files=20001")) << log.lines();
}

TEST(Rfc3339ToUnix, AppliesOffsetsAndRefusesOtherText) {
    EXPECT_EQ(rfc3339_to_unix("2026-06-01T12:00:00.5Z"), (base::UtcInstant{1780315200, 500000000}));
    // The offset is subtracted: 14:00 at +02:00 is 12:00 UTC, the same second as the line above
    // without its fraction.
    EXPECT_EQ(rfc3339_to_unix("2026-06-01T14:00:00+02:00"), (base::UtcInstant{1780315200, 0}));
    EXPECT_EQ(rfc3339_to_unix("unix:1780315200"), std::nullopt);
    EXPECT_EQ(rfc3339_to_unix(""), std::nullopt);
}

} // namespace
} // namespace quillmark::mcp::tools::status
