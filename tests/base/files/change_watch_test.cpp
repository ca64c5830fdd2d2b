// Change watches over a scratch directory: which changes count for which group, the names a
// directory is watched for, a file's writes through another link, and groups forgotten.
#include "base/files/change_watch.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::base {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// Each group is one bit, so a change that concerns several groups is reported as their sum: kNames
// | kFile is 6.
constexpr ChangeWatch::Groups kDir = 1;
constexpr ChangeWatch::Groups kNames = 2;
constexpr ChangeWatch::Groups kFile = 4;

// d/ watched for its entries (and writes to .gitignore), n/ for the names "keep" and
// "sub" only, n/keep as a file.
struct Watched {
    TempDir dir;
    // Declared after `dir`, so the watch is closed before the scratch directory is removed.
    ChangeWatch watch = *ChangeWatch::open();
    Watched() {
        write_file(dir / "d" / "old", "");
        write_file(dir / "d" / ".gitignore", "");
        write_file(dir / "n" / "keep", "");
        write_file(dir / "n" / "other", "");
        EXPECT_TRUE(watch.watch_directory(dir / "d", kDir, {".gitignore"}));
        EXPECT_TRUE(watch.watch_names(dir / "n", kNames, {"keep", "sub"}));
        EXPECT_TRUE(watch.watch_file(dir / "n" / "keep", kFile));
        // The files are written before any watch is set, so every case starts with no group
        // marked.
        EXPECT_EQ(watch.take_changed(), 0u);
    }
};

// Each case makes one change and names the exact set of groups it should mark. The zeros matter as
// much as the rest: they show that unrelated names, plain writes and reads do not wake a group.
TEST(ChangeWatch, EachChangeCountsForTheGroupsThatRestOnIt) {
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> change;
        ChangeWatch::Groups expected;
    } cases[] = {
        {"an entry made", [](const fs::path& d) { write_file(d / "d" / "new", ""); }, kDir},
        {"an entry removed", [](const fs::path& d) { fs::remove(d / "d" / "old"); }, kDir},
        {"an entry renamed", [](const fs::path& d) { fs::rename(d / "d" / "old", d / "d" / "older"); }, kDir},
        {"a write to an entry of no written name", [](const fs::path& d) { write_file(d / "d" / "old", "x"); }, 0},
        {"a write to a written name", [](const fs::path& d) { write_file(d / "d" / ".gitignore", "x"); }, kDir},
        {"the directory moved", [](const fs::path& d) { fs::rename(d / "d", d / "e"); }, kDir},
        {"another name made", [](const fs::path& d) { write_file(d / "n" / "unrelated", ""); }, 0},
        {"another name written", [](const fs::path& d) { write_file(d / "n" / "other", "x"); }, 0},
        {"a watched name made", [](const fs::path& d) { fs::create_directory(d / "n" / "sub"); }, kNames},
        {"the watched file written", [](const fs::path& d) { write_file(d / "n" / "keep", "x"); }, kNames | kFile},
        {"the watched file written through another link",
         [](const fs::path& d) {
             // The new link lies in the scratch root, which is not watched. A write through it
             // reaches the same file under a name n/ never sees, so only the watch on the file
             // itself reports it.
             fs::create_hard_link(d / "n" / "keep", d / "link");
             write_file(d / "link", "x");
         },
         kFile},
        {"the watched file's times set", [](const fs::path& d) { fs::last_write_time(d / "n" / "keep", fs::file_time_type{}); },
         kNames | kFile},
        {"a read", [](const fs::path& d) { (void)quillmark::testing::read_file(d / "n" / "keep"); }, 0},
    };
    for (const auto& c : cases) {
        // A fresh directory and watch for each case, since marks persist and the changes move or
        // remove files other cases need.
        Watched w;
        c.change(w.dir.path());
        EXPECT_EQ(w.watch.take_changed(), c.expected) << c.label;
        // The mark stays until the group is forgotten.
        EXPECT_EQ(w.watch.take_changed(), c.expected) << c.label;
    }
}

// All three groups are marked first, 1 | 2 | 4. Forgetting 1 and 4 clears their marks and stops
// their watches, so later changes leave just 2. Watching d/ again brings 1 back, while 2 has
// stayed marked throughout because it was never forgotten.
TEST(ChangeWatch, AForgottenGroupIsQuietAndCanBeWatchedAgain) {
    Watched w;
    write_file(w.dir / "d" / "new", "");
    write_file(w.dir / "n" / "keep", "x");
    EXPECT_EQ(w.watch.take_changed(), kDir | kNames | kFile);
    w.watch.forget(kDir | kFile);
    EXPECT_EQ(w.watch.take_changed(), kNames);
    write_file(w.dir / "d" / "newer", "");
    write_file(w.dir / "n" / "keep", "y"); // still watched for kNames through its directory
    EXPECT_EQ(w.watch.take_changed(), kNames);
    // The earlier change to "newer" is not reported after the fact: a group counts only changes
    // made once it is watched again.
    EXPECT_TRUE(w.watch.watch_directory(w.dir / "d", kDir));
    write_file(w.dir / "d" / "newest", "");
    EXPECT_EQ(w.watch.take_changed(), kDir | kNames);
}

// The reason for a refusal is left in errno, so it has to be read straight after the call, before
// anything else can overwrite it.
TEST(ChangeWatch, WhatCannotBeWatchedSaysSo) {
    TempDir dir;
    ChangeWatch watch = *ChangeWatch::open();
    EXPECT_FALSE(watch.watch_directory(dir / "missing", kDir));
    EXPECT_EQ(errno, ENOENT);
    write_file(dir / "file", "");
    EXPECT_FALSE(watch.watch_names(dir / "file", kNames, {"x"}));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(changes_are_all_local(dir.path()));
    // The kernel makes up /proc entries on demand, and their changes raise no file notifications.
    EXPECT_FALSE(changes_are_all_local("/proc/self"));
}

} // namespace
} // namespace quillmark::base
