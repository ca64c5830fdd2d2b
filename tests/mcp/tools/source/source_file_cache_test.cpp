// Jailed reads of stored source paths and the per-call cache over them.
#include "mcp/tools/source/source_file_cache.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace quillmark::mcp::source {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

// Lays out a root directory with a sibling file outside it, plus links, a directory, a FIFO and an
// oversized file, for reads to accept or refuse. Tests read through read_source_file directly or
// through a cache over the same root. The dir member must come before the two paths, which are
// computed from it.
struct Tree {
    TempDir dir;
    fs::path root = fs::canonical(dir.path()) / "root";
    fs::path outside = fs::canonical(dir.path()) / "outside.py";

    Tree() {
        fs::create_directories(root / "pkg");
        write_file(root / "pkg" / "a.py", "print(1)\n");
        write_file(outside, "secret = 1\n");
        fs::create_symlink(outside, root / "link.py");
        fs::create_symlink(root / "pkg" / "a.py", root / "inner_link.py");
        fs::create_directories(root / "dir.py");
        ::mkfifo((root / "fifo.py").c_str(), 0600);
        // Sparse: its size passes the bound without a byte written.
        std::ofstream(root / "big.py").close();
        fs::resize_file(root / "big.py", kMaxSourceFileBytes + 1024 * 1024);
        // The name holds a byte that is not valid UTF-8, so a read that converted the path as text
        // could miss the file.
        write_file(root / "bad\xff.py", "x\n");
    }
};

TEST(ReadSourceFile, OnlyRegularFilesInsideTheRootWithinTheBound) {
    Tree t;
    // Paths are judged by where they lead: "pkg/../pkg/a.py" and the inner link stay inside the
    // root, while "../outside.py" and link.py leave it.
    struct Case {
        std::string path;
        const char* bytes; // nullptr: unreadable
    } cases[] = {
        {(t.root / "pkg/a.py").string(), "print(1)\n"},
        {"pkg/a.py", "print(1)\n"},
        {"pkg/../pkg/a.py", "print(1)\n"},
        {"inner_link.py", "print(1)\n"},
        {"link.py", nullptr},
        {t.outside.string(), nullptr},
        {"../outside.py", nullptr},
        {"pkg/missing.py", nullptr},
        {"dir.py", nullptr},
        {"fifo.py", nullptr},
        {"big.py", nullptr},
        {"", nullptr},
        {"bad\xff.py", "x\n"},
    };
    for (const auto& c : cases) {
        auto bytes = read_source_file(t.root, c.path);
        if (c.bytes == nullptr) {
            EXPECT_EQ(bytes, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(bytes, nullptr) << c.path;
        EXPECT_EQ(*bytes, c.bytes) << c.path;
    }
}

// The bound is inclusive: a file of exactly kMaxSourceFileBytes is read, and the tree's big.py, 1
// MiB larger, is not.
TEST(ReadSourceFile, AFileExactlyAtTheBoundIsRead) {
    Tree t;
    std::ofstream(t.root / "edge.py").close();
    fs::resize_file(t.root / "edge.py", kMaxSourceFileBytes);
    auto bytes = read_source_file(t.root, "edge.py");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->size(), kMaxSourceFileBytes);
}

TEST(SourceFileCache, ReadsEachFileOnceAndRemembersFailures) {
    Tree t;
    SourceFileCache cache(t.root);
    auto first = cache.get("pkg/a.py");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.get("pkg/missing.py"), nullptr);
    // Swapping which file exists after the first calls means that a second read would reverse both
    // answers.
    fs::remove(t.root / "pkg/a.py");
    write_file(t.root / "pkg/missing.py", "now here\n");
    // This compares pointers, so the cache must hand back the same object and not an equal copy.
    EXPECT_EQ(cache.get("pkg/a.py"), first);
    EXPECT_EQ(cache.get("pkg/missing.py"), nullptr);
    // The remembered failure adds nothing to the byte count.
    EXPECT_EQ(cache.bytes_held(), first->size());
}

TEST(SourceFileCache, DropsTheOldestFilesPastItsCapacityAndReadsThemAgain) {
    Tree t;
    write_file(t.root / "one.py", "111111");
    write_file(t.root / "two.py", "222222");
    // With room for 10 bytes, two files of 6 cannot both stay, so loading two.py drops one.py and
    // leaves 6.
    SourceFileCache cache(t.root, 10);
    ASSERT_NE(cache.get("one.py"), nullptr);
    ASSERT_NE(cache.get("two.py"), nullptr);
    EXPECT_EQ(cache.bytes_held(), 6u);
    write_file(t.root / "one.py", "changed");
    // The new text shows that one.py was read again. Its 7 bytes and the 6 of two.py exceed 10, so
    // two.py has to go.
    auto again = cache.get("one.py");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(*again, "changed");
    EXPECT_LE(cache.bytes_held(), 10u);
}

} // namespace
} // namespace quillmark::mcp::source
