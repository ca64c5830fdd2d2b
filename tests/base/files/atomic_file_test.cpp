/*
 * Checks atomic file replacement by what a directory holds afterwards: the content, the mode bits
 * and the full list of names. The fixture gives each test its own scratch directory and a tight
 * umask. Listing names matters as much as reading content, since a temporary file left behind
 * would show up there. The failure tests break the write at different stages (creating the
 * temporary, filling it, renaming it) and check both the error's wording and that earlier files
 * are untouched.
 */
#include "base/files/atomic_file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::base {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// lstat reports on a link itself, not on its target. The mask keeps the permission, setuid, setgid
// and sticky bits and drops the file type; 0 stands for a path that cannot be examined.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Dot files
// are included, which is how a leftover temporary would be seen.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the body with a restrictive umask so that modes must be set explicitly.
class AtomicFile : public ::testing::Test {
protected:
    // With 077 in force, a file created with 0644 would come out as 0600. The umask belongs to the
    // whole process, so TearDown has to restore it for later tests.
    void SetUp() override { m_old_umask = ::umask(077); }
    void TearDown() override { ::umask(m_old_umask); }
    TempDir dir;

private:
    mode_t m_old_umask = 0;
};

TEST_F(AtomicFile, NewFileGetsContentAndRequestedModeAndNoLeftovers) {
    auto target = dir / "settings.json";
    ASSERT_TRUE(write_file_atomic(target, "{}\n").ok());
    EXPECT_EQ(read_file(target), "{}\n");
    EXPECT_EQ(mode_of(target), 0644u);

    auto other = dir / "script.sh";
    ASSERT_TRUE(write_file_atomic(other, "", AtomicWriteOptions{0750, true}).ok());
    EXPECT_EQ(mode_of(other), 0750u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"script.sh", "settings.json"}));
}

// 0604 is not a mode the writer would choose by default, so finding it again shows it came from
// the old file. With the second option false, the requested 0644 wins over the existing mode.
TEST_F(AtomicFile, ReplacedFileKeepsItsModeUnlessAskedOtherwise) {
    auto target = dir / "CLAUDE.md";
    write_file(target, "old");
    ::chmod(target.c_str(), 0604);
    ASSERT_TRUE(write_file_atomic(target, "new").ok());
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0604u);

    ASSERT_TRUE(write_file_atomic(target, "newer", AtomicWriteOptions{0644, false}).ok());
    EXPECT_EQ(mode_of(target), 0644u);
}

TEST_F(AtomicFile, PrivateFilesAreAlways0600) {
    auto target = dir / "instance_id";
    ASSERT_TRUE(write_private_file_atomic(target, "a").ok());
    EXPECT_EQ(mode_of(target), 0600u);
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(write_private_file_atomic(target, "b").ok());
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read_file(target), "b");
}

TEST_F(AtomicFile, SymbolicLinkIsReplacedNotFollowed) {
    auto real = dir / "real.txt";
    write_file(real, "kept");
    auto link = dir / "link.txt";
    fs::create_symlink(real, link);
    ASSERT_TRUE(write_file_atomic(link, "fresh").ok());
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read_file(link), "fresh");
    EXPECT_EQ(read_file(real), "kept");
}

// 250 characters fit the usual 255-byte limit for a name, but adding the leading dot, the process
// id and ".tmp" would pass it. The temporary name must therefore be shortened while the final one
// stays whole.
TEST_F(AtomicFile, LongNamesStillFitTheTemporaryName) {
    auto target = dir / std::string(250, 'n');
    ASSERT_TRUE(write_file_atomic(target, "x").ok());
    EXPECT_EQ(read_file(target), "x");
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
}

// The message is checked by its two ends, because the part between the process id and ".tmp"
// varies.
TEST_F(AtomicFile, MissingDirectoryFailsNamingTheTemporaryFile) {
    auto target = dir / "absent" / "file.txt";
    auto r = write_file_atomic(target, "x");
    ASSERT_FALSE(r.ok());
    std::string prefix = "create temporary file " + (dir / "absent").string() + "/.file.txt." + std::to_string(::getpid()) + ".";
    EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix);
    EXPECT_EQ(r.error().message().substr(r.error().message().size() - 4), ".tmp");
    EXPECT_EQ(r.error().causes().at(0), "No such file or directory (os error 2)");
}

// A regular file cannot be renamed over a directory, so the write succeeds and only the last stage
// fails.
TEST_F(AtomicFile, FailedRenameRemovesTheTemporaryFile) {
    auto target = dir / "occupied";
    fs::create_directory(target);
    write_file(target / "inside", "x");
    auto r = write_file_atomic(target, "content");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind("rename ", 0), 0u) << r.error().message();
    EXPECT_NE(r.error().message().find(" -> " + target.string()), std::string::npos);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"occupied"});
    EXPECT_EQ(names_in(target), std::vector<std::string>{"inside"});
}

// Appending an empty path leaves a trailing slash, so the path has no file name part.
TEST_F(AtomicFile, PathWithoutFileNameIsRefused) {
    auto r = write_file_atomic(dir.path() / "", "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "write " + dir.path().string() + "/: the path does not name a file");
}

// In a child process: write more than the file size limit allows and check the failure's words.
[[noreturn]] void write_beyond_size_limit(const fs::path& target) {
    // The signal's default action would kill the process; ignored, the oversized write fails with
    // EFBIG instead.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 16;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto r = write_file_atomic(target, std::string(1024, 'x'));
    bool named = !r.ok() && r.error().message().rfind("write temporary file ", 0) == 0 &&
                 r.error().causes().at(0) == "File too large (os error 27)";
    // Only the exit status reaches the parent, so the whole check is folded into 0 or 1. The size
    // limit ends with this child and never touches the test process.
    std::_Exit(named ? 0 : 1);
}

// A write that runs out of room leaves the old file and no temporary.
TEST_F(AtomicFile, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    auto target = dir / "data.txt";
    write_file(target, "old");
    EXPECT_EXIT(write_beyond_size_limit(target), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.txt"});
}

} // namespace
} // namespace quillmark::base
