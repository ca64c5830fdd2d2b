// Stored source paths are read only inside the project root, only as regular files within the
// size bound, whatever the tree holds.
#include "mcp/tools/shared/site_source.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;

struct Tree {
    // Declared first because members are initialised in declaration order and the two paths below
    // read dir. It also owns the tree on disk, so the paths are good for as long as the Tree
    // lives.
    TempDir dir;
    fs::path root = fs::canonical(dir.path()) / "root";
    fs::path outside = fs::canonical(dir.path()) / "outside.py";

    Tree() {
        fs::create_directories(root / "pkg");
        write_file(root / "pkg" / "a.py", "print(1)\n");
        write_file(outside, "secret = 1\n");
        // One link leads out of the root and the next one stays inside it. The first must be
        // refused and the second read, so links are judged by their target and not banned as such.
        fs::create_symlink(outside, root / "link.py");
        fs::create_symlink(root / "pkg" / "a.py", root / "inner_link.py");
        fs::create_directories(root / "dir.py");
        ::mkfifo((root / "fifo.py").c_str(), 0600);
        // Sparse: its size passes the bound without a byte written.
        std::ofstream(root / "big.py").close();
        // resize_file needs an existing file, hence the empty one made just before.
        fs::resize_file(root / "big.py", SourceFileCache::kMaxFileBytes + 1024 * 1024);
        // A name that is not valid UTF-8 still has to be readable by its raw bytes.
        write_file(root / "bad\xff.py", "x\n");
    }
};

TEST(ReadSourceFile, OnlyRegularFilesInsideTheRootWithinTheBound) {
    Tree t;
    // Absolute and relative spellings both work, and ".." is fine as long as the path ends inside
    // the root. Failures of different kinds, such as a missing file, a directory, a FIFO or an
    // empty path, all give the same empty result.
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
            EXPECT_FALSE(bytes) << c.path;
            continue;
        }
        ASSERT_TRUE(bytes) << c.path;
        EXPECT_EQ(*bytes, c.bytes) << c.path;
    }
}

// The bound is inclusive: exactly kMaxFileBytes is read, while big.py, 1 MiB above it, is refused.
TEST(ReadSourceFile, AFileExactlyAtTheBoundIsRead) {
    Tree t;
    std::ofstream(t.root / "edge.py").close();
    fs::resize_file(t.root / "edge.py", SourceFileCache::kMaxFileBytes);
    auto bytes = read_source_file(t.root, "edge.py");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), SourceFileCache::kMaxFileBytes);
}

} // namespace
} // namespace quillmark::mcp
