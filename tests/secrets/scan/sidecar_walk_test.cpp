// The secret scan's file list: source files plus the dotenv files of the whole tree.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "secrets/scan/sidecar_walk.h"
#include "support/temp_dir.h"

namespace quillmark::secrets {
namespace {

namespace fs = std::filesystem;

// Checks which path names count as dotenv files and which files a walk of a whole tree returns.
// Both walk tests build a tree under a canonical temporary root, run the walk and compare its file
// list and its count of skipped directories. The second does its walk in a forked child, which
// sends both counts back to the parent as two bytes through a pipe.
TEST(SidecarWalk, DotenvNames) {
    for (const char* yes : {".env", ".env.local", ".env.production", "prod.ENV", "settings.Env", "dir/.env"})
        EXPECT_TRUE(is_dotenv_path(yes)) << yes;
    // Case is ignored in an extension but not in a bare name: "prod.ENV" counts while ".ENV" does
    // not. "dir/" has no file name at all.
    for (const char* no : {".ENV", "env", "x.env.bak", ".envrc", "a.", "x.en", ".", "dir/"})
        EXPECT_FALSE(is_dotenv_path(no)) << no;
}

TEST(SidecarWalk, FindsHiddenAndIgnoredDotenvFilesOutsideSkippedDirectories) {
    quillmark::testing::TempDir dir;
    // walk_sidecar_files_canonical is later given paths built from this root, so a symlink in the
    // temporary path has to be resolved first.
    const fs::path root = fs::canonical(dir.path());
    auto put = [&](const std::string& relative) {
        fs::create_directories((root / relative).parent_path());
        quillmark::testing::write_file(root / relative, "K=v\n");
    };
    put(".gitignore");
    put("config/.env");
    put(".hidden/.env.production");
    put("deep/er/settings.Env");
    put("node_modules/pkg/.env");
    put(".git/.env");
    put("sub/.kest/x.env");
    put("src/app.py");
    put("src/.ENV");
    // Replaces the placeholder written above. Both ignored places are still expected in the list,
    // so ignore rules must not hide dotenv files.
    quillmark::testing::write_file(root / ".gitignore", "config/.env\n.hidden/\n");
    // fs::relative resolves links, so a walk that returned this link would show config/.env twice
    // and fail the comparison.
    fs::create_symlink(root / "config" / ".env", root / "linked.env");

    // One file is spelled two ways and another is also found by the walk itself; each may appear
    // once in the result.
    auto walk = walk_sidecar_files(root, {root / "src/app.py", root / "src//app.py", root / "config/.env"});
    std::vector<std::string> got;
    for (const auto& f : walk.files) got.push_back(fs::relative(f, root).string());
    EXPECT_EQ(got, (std::vector<std::string>{".hidden/.env.production", "config/.env", "deep/er/settings.Env",
                                             "src/app.py"}));
    EXPECT_EQ(walk.skipped, 0u);

    // Source files that are canonical already give the same list taken as they are.
    auto taken = walk_sidecar_files_canonical(root, {root / "src/app.py", root / "config/.env"});
    EXPECT_EQ(taken.files, walk.files);
    EXPECT_EQ(taken.skipped, 0u);
}

// Root reads any directory, so the walk runs in a child that has dropped to an unprivileged user.
TEST(SidecarWalk, UnreadableDirectoriesAreCountedNotFatal) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "locked");
    quillmark::testing::write_file(root / "locked" / ".env", "K=v\n");
    quillmark::testing::write_file(root / ".env", "K=v\n");
    // The child may run as another user, which needs read and execute on the root to list it and
    // enter it.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root / "locked", fs::perms::owner_all);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it never unwinds into its copy of the test runner.
    if (child == 0) {
        ::close(fds[0]);
        // Groups are dropped before the user, because a process that has given up root may no
        // longer change its groups.
        if (::getuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        auto walk = walk_sidecar_files(root, {});
        unsigned char report[2] = {static_cast<unsigned char>(walk.skipped), static_cast<unsigned char>(walk.files.size())};
        ssize_t written = ::write(fds[1], report, sizeof report);
        ::_exit(written == 2 ? 0 : 3);
    }
    ::close(fds[1]);
    unsigned char report[2] = {0, 0};
    // The parent has closed its own write end, so a child that dies without writing gives end of
    // file here instead of a hang.
    ssize_t got = ::read(fds[0], report, sizeof report);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Exit status 2 means the ids could not be dropped, 3 that the report was not written whole.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(got, 2);
    EXPECT_EQ(report[0], 1u); // the locked directory
    EXPECT_EQ(report[1], 1u); // the .env at the top is still found
}

} // namespace
} // namespace quillmark::secrets
