// The source walk over small trees: which files are candidates, which directories are never
// entered, ignore files without a repository, symbolic links, skipped entries and the order.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/walk/source_walk.h"
#include "base/log/log.h"
#include "config/paths/safe_open.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::walk {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SourceWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"})
            m_saved.emplace_back(name, getenv(name) ? std::optional<std::string>(getenv(name)) : std::nullopt);
        setenv("HOME", m_home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home.path() / "xdg").c_str(), 1);
        m_root = fs::canonical(m_dir.path()) / "project";
        fs::create_directories(m_root);
        base::log::capture_for_tests(&m_log, base::log::Filter::info());
    }
    void TearDown() override {
        base::log::capture_for_tests(nullptr, base::log::Filter::info());
        for (const auto& [name, value] : m_saved) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    std::vector<std::string> relative_files(const SourceWalkResult& result) const {
        std::vector<std::string> out;
        for (const auto& file : result.files) out.push_back(file.lexically_relative(m_root).string());
        return out;
    }

    TempDir m_home;
    TempDir m_dir;
    fs::path m_root;
    std::string m_log;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(SourceWalkTest, KeepsFilesOfTheExtensionSetSortedByComponents) {
    for (const char* name : {"Main.PY", "Makefile", ".bashrc", "archive.tar.gz", "a.py", "a/b.py", "notes.txt",
                             ".config/c.py", "Node_Modules/n.py"})
        write_file(m_root / name, "x");
    SourceWalkResult result = walk_source_tree(m_root, {"gz", "py"});
    EXPECT_THAT(relative_files(result),
                ElementsAre(".config/c.py", "Main.PY", "Node_Modules/n.py", "a/b.py", "a.py", "archive.tar.gz"));
    EXPECT_TRUE(result.skipped.empty());
    for (const auto& file : result.files) EXPECT_TRUE(file.is_absolute());
}

TEST_F(SourceWalkTest, EmptyExtensionSetYieldsNothing) {
    write_file(m_root / "a.py", "x");
    SourceWalkResult result = walk_source_tree(m_root, {});
    EXPECT_TRUE(result.files.empty());
    EXPECT_TRUE(result.skipped.empty());
}

TEST_F(SourceWalkTest, NeverEntersTheFixedDirectoriesAtAnyDepth) {
    for (const char* dir : {".hg", ".jj", ".git", ".svn", ".kest", ".venv", "__pycache__", "node_modules"}) {
        write_file(m_root / dir / "x.py", "x");
        write_file(m_root / "deep" / "er" / dir / "y.py", "x");
    }
    write_file(m_root / "deep" / "kept.py", "x");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    EXPECT_THAT(relative_files(result), ElementsAre("deep/kept.py"));
}

TEST_F(SourceWalkTest, DirectoryFilterAppliesToDirectoriesOnly) {
    EXPECT_FALSE(walk_dir_filter({"/p/node_modules", WalkEntryType::Directory}));
    EXPECT_TRUE(walk_dir_filter({"/p/node_modules", WalkEntryType::File}));
    EXPECT_TRUE(walk_dir_filter({"/p/.git", std::nullopt}));
    EXPECT_TRUE(walk_dir_filter({"/p/Node_Modules", WalkEntryType::Directory}));
    EXPECT_TRUE(walk_dir_filter({"/p/\xff", WalkEntryType::Directory}));
}

TEST_F(SourceWalkTest, HonoursIgnoreFilesWithoutARepository) {
    write_file(m_root / ".gitignore", "ignored.py\ngen/\n");
    write_file(m_root / "sub" / ".ignore", "*.py\n!keep.py\n");
    for (const char* name : {"ignored.py", "gen/g.py", "sub/s.py", "sub/keep.py", "main.py"}) write_file(m_root / name, "x");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    EXPECT_THAT(relative_files(result), ElementsAre("main.py", "sub/keep.py"));
}

TEST_F(SourceWalkTest, HonoursTheGlobalExcludesFile) {
    write_file(m_home / "xdg" / "git" / "ignore", "*.gen.py\n");
    write_file(m_root / "a.gen.py", "x");
    write_file(m_root / "a.py", "x");
    EXPECT_THAT(relative_files(walk_source_tree(m_root, {"py"})), ElementsAre("a.py"));
}

TEST_F(SourceWalkTest, HonoursIgnoreFilesAboveTheRoot) {
    write_file(m_root.parent_path() / ".gitignore", "project/skip.py\n");
    write_file(m_root / "skip.py", "x");
    write_file(m_root / "a.py", "x");
    EXPECT_THAT(relative_files(walk_source_tree(m_root, {"py"})), ElementsAre("a.py"));
}

TEST_F(SourceWalkTest, NeverFollowsSymbolicLinks) {
    write_file(m_root / "src" / "lib.py", "x");
    fs::create_symlink(m_root / "src" / "lib.py", m_root / "link.py");
    write_file(m_dir / "outside" / "o.py", "x");
    fs::create_directory_symlink(m_dir / "outside", m_root / "out");
    fs::create_directory_symlink(m_root, m_root / "src" / "loop");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    EXPECT_THAT(relative_files(result), ElementsAre("src/lib.py"));
    EXPECT_TRUE(result.skipped.empty());
}

TEST_F(SourceWalkTest, NonUtf8NameIsSkippedWithTheJailText) {
    write_file(m_root / "\xff.py", "x");
    write_file(m_root / "\xff.\xfe", "x"); // extension not UTF-8: silently not a candidate
    write_file(m_root / "ok.py", "x");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    EXPECT_THAT(relative_files(result), ElementsAre("ok.py"));
    ASSERT_EQ(result.skipped.size(), 1u);
    std::string shown = (m_root / "\xef\xbf\xbd.py").string();
    EXPECT_EQ(result.skipped[0], shown + ": jail-check " + shown + ": path is not valid UTF-8: " + shown);
    EXPECT_THAT(m_log, HasSubstr("source walk skipped 1 unreadable entry; analysis is incomplete for those paths"));
}

TEST_F(SourceWalkTest, UnreadableEntriesAreReportedAndTheWalkGoesOn) {
    // A directory where an ignore file is expected cannot be read, whoever runs the walk.
    fs::create_directories(m_root / ".gitignore");
    fs::create_directories(m_root / "sub" / ".ignore");
    write_file(m_root / "sub" / "a.py", "x");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    EXPECT_THAT(relative_files(result), ElementsAre("sub/a.py"));
    ASSERT_EQ(result.skipped.size(), 2u);
    EXPECT_THAT(result.skipped[0], HasSubstr(".gitignore: Is a directory"));
    EXPECT_THAT(m_log, HasSubstr("source walk: skipping unreadable or ignored-path-error entry"));
    EXPECT_THAT(m_log, HasSubstr("source walk skipped 2 unreadable entries; analysis is incomplete for those paths"));
}

TEST_F(SourceWalkTest, MissingRootIsOneSkippedEntry) {
    SourceWalkResult result = walk_source_tree(m_root / "absent", {"py"});
    EXPECT_TRUE(result.files.empty());
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_THAT(result.skipped[0], HasSubstr("No such file or directory"));
}

TEST_F(SourceWalkTest, DeepTreeIsWalkedWithoutRecursion) {
    fs::path deep = m_root;
    for (int i = 0; i < 300; ++i) deep /= "d";
    write_file(deep / "bottom.py", "x");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    ASSERT_EQ(result.files.size(), 1u);
    EXPECT_EQ(result.files[0], deep / "bottom.py");
}

// The walk opens each file in the directory it holds and names it from the canonical root and
// the names walked; every file it keeps is what the safe open of its path gives, also when the
// root is reached through a link and a "..".
TEST_F(SourceWalkTest, WalkedFilesAreWhatTheSafeOpenOfTheirPathsGives) {
    write_file(m_root / "a.py", "x");
    write_file(m_root / "pkg" / "b.py", "x");
    write_file(m_root / "pkg" / "deep" / "c.PY", "x");
    fs::create_directory_symlink(m_root, m_dir / "alias");
    for (const fs::path& root : {m_root, m_dir / "alias", m_dir / "alias" / "pkg" / ".."}) {
        SourceWalkResult result = walk_source_tree(root, {"py"});
        EXPECT_TRUE(result.skipped.empty()) << root;
        std::vector<std::string> safe;
        for (const char* relative : {"a.py", "pkg/b.py", "pkg/deep/c.PY"}) {
            auto opened = safe_open_source_path(root, root / relative);
            ASSERT_TRUE(opened.ok()) << root << " " << relative;
            safe.push_back(*opened);
        }
        std::vector<std::string> walked;
        for (const auto& file : result.files) walked.push_back(file.native());
        EXPECT_EQ(walked, safe) << root;
        EXPECT_EQ(walked.front(), (m_root / "a.py").string()) << root;
    }
}

// A file whose canonical path is longer than PATH_MAX is refused as realpath refuses it.
TEST_F(SourceWalkTest, FileBeyondPathMaxIsSkippedWithTheRealpathRefusal) {
    const std::string level(200, 'd');
    int fd = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 22; ++i) { // 22 x 201 bytes: past 4096
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int file = ::openat(fd, "far.py", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    ASSERT_GE(file, 0);
    ::close(file);
    write_file(m_root / "near.py", "x");
    SourceWalkResult result = walk_source_tree(m_root, {"py"});
    EXPECT_THAT(relative_files(result), ElementsAre("near.py"));
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_THAT(result.skipped[0], HasSubstr("far.py: safe-open "));
    EXPECT_THAT(result.skipped[0], HasSubstr("File name too long"));
    // The tree is removed from its top: the temporary directory's removal cannot reach it.
    fs::remove_all(m_root / level);
}

TEST_F(SourceWalkTest, SafeOpenRefusesAnEscapeAndAMissingFile) {
    write_file(m_dir / "outside.py", "x");
    fs::create_symlink(m_dir / "outside.py", m_root / "esc.py");
    auto escaped = safe_open_source_path(m_root, m_root / "esc.py");
    ASSERT_FALSE(escaped.ok());
    EXPECT_EQ(escaped.error().message(), "safe-open " + (m_root / "esc.py").string());
    EXPECT_THAT(escaped.error().joined(": "), HasSubstr("resolves outside"));
    auto missing = safe_open_source_path(m_root, m_root / "none.py");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "safe-open " + (m_root / "none.py").string());
    write_file(m_root / "in.py", "x");
    auto inside = safe_open_source_path(m_root, m_root / "." / "in.py");
    ASSERT_TRUE(inside.ok());
    EXPECT_EQ(*inside, (m_root / "in.py").string());
}

// The open kept for many files under one root answers each path as safe_open_source_path does,
// with the root made canonical once or, when it could not be, checked from its path each time;
// the file kept open is the one the path was proved to name.
TEST_F(SourceWalkTest, SafeOpenOfManyFilesAnswersEachPathAlike) {
    write_file(m_root / "in.py", "in");
    write_file(m_dir / "outside.py", "secret");
    write_file(m_dir / "elsewhere" / "x.py", "secret");
    write_file(m_root / "caf\xe9.py", "odd");
    fs::create_symlink(m_root / "in.py", m_root / "link.py");
    fs::create_symlink(m_dir / "outside.py", m_root / "esc.py");
    fs::create_directory_symlink(m_dir / "elsewhere", m_root / "outdir");
    const std::string root_text = m_root.string();
    struct Case {
        fs::path path;
        std::string proved;  // the canonical path, or a piece of the refusal
        bool opens;
    };
    const Case cases[] = {
        {m_root / "in.py", root_text + "/in.py", true},
        {m_root / "." / "in.py", root_text + "/in.py", true},
        {m_root / "link.py", root_text + "/in.py", true},
        {m_root / "esc.py", "resolves outside jail root", false},
        {m_root / "outdir" / "x.py", "resolves outside jail root", false},
        {m_root / ".." / "outside.py", "resolves outside jail root", false},
        {m_root / "none.py", "No such file or directory", false},
        {m_root / "caf\xe9.py", "path is not valid UTF-8", false},
    };
    for (const Case& c : cases) {
        auto once = safe_open_source(m_root, root_text, c.path);
        auto each = safe_open_source(m_root, std::nullopt, c.path);
        auto path_only = safe_open_source_path(m_root, c.path);
        ASSERT_EQ(once.ok(), c.opens) << c.path;
        ASSERT_EQ(each.ok(), c.opens) << c.path;
        ASSERT_EQ(path_only.ok(), c.opens) << c.path;
        if (!c.opens) {
            EXPECT_THAT(once.error().joined(": "), HasSubstr(c.proved));
            EXPECT_EQ(once.error().joined(": "), each.error().joined(": "));
            EXPECT_EQ(once.error().joined(": "), path_only.error().joined(": "));
            continue;
        }
        EXPECT_EQ(once->path, c.proved);
        EXPECT_EQ(each->path, c.proved);
        EXPECT_EQ(*path_only, c.proved);
        EXPECT_EQ(config::read_whole_file(once->file.get()), "in");
        EXPECT_EQ(config::read_whole_file(each->file.get()), "in");
    }
}

// A path swapped for a link out of the root once its open was proved: what the kept file gives
// is still the file proved, and a new open of the path is refused.
TEST_F(SourceWalkTest, TheFileKeptOpenIsTheOneProvedWhateverTakesItsPathLater) {
    write_file(m_root / "a.py", "inside");
    write_file(m_dir / "outside.py", "secret");
    auto opened = safe_open_source(m_root, m_root.string(), m_root / "a.py");
    ASSERT_TRUE(opened.ok()) << opened.error().joined(": ");
    fs::remove(m_root / "a.py");
    fs::create_symlink(m_dir / "outside.py", m_root / "a.py");
    EXPECT_EQ(config::read_whole_file(opened->file.get()), "inside");
    auto again = safe_open_source(m_root, m_root.string(), m_root / "a.py");
    ASSERT_FALSE(again.ok());
    EXPECT_THAT(again.error().joined(": "), HasSubstr("resolves outside jail root"));
}

} // namespace
} // namespace quillmark::analyze::walk
