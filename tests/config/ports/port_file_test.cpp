// Reading port files and putting a published port into a URL.
#include "config/ports/port_file.h"

#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quillmark::config {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// Blanks around the number, Unicode ones included, are dropped, then one plus sign and leading
// zeros are accepted. The value must lie in 1 to 65535, so "009431" gives 9431 while "000" and
// "65536" give nothing.
TEST(PortText, ReadingRules) {
    struct Case {
        std::string_view text;
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"9431\n", 9431},   {"  9431  \n\n\n", 9431}, {"+9431", 9431},      {"009431", 9431},
        {"+8800\n", 8800},  {"65535", 65535},         {"1", 1},             {"\u00a09431\u3000", 9431},
        {"-1", std::nullopt},    {"0", std::nullopt},      {"000", std::nullopt},    {"70000", std::nullopt},
        {"65536", std::nullopt}, {"94a1", std::nullopt},   {"", std::nullopt},       {"   \n", std::nullopt},
        {"+", std::nullopt},     {"++1", std::nullopt},    {"94 31", std::nullopt},  {"99999999999999999999", std::nullopt},
        {"0x10", std::nullopt},  {"9431 # port", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_port_text(c.text), c.port) << c.text;
}

// A missing file is an ordinary "no port" answer. The label is the path relative to the root, not
// the absolute one.
TEST(BrindletPortFile, ReadsTheTrackersFile) {
    TempDir dir;
    EXPECT_EQ(read_brindlet_port_file(dir.path()), std::nullopt);
    write_file(dir / ".kest/brindlet/ephemeral.port", "8800\n");
    auto published = read_brindlet_port_file(dir.path());
    ASSERT_TRUE(published.has_value());
    EXPECT_EQ(published->port, 8800);
    EXPECT_EQ(published->label, ".kest/brindlet/ephemeral.port");
}

// Bad content and a path that is not a regular file end the same way as a missing file: no port
// and no error.
TEST(BrindletPortFile, UnusableFilesGiveNoPort) {
    TempDir not_utf8;
    write_file(not_utf8 / ".kest/brindlet/ephemeral.port", "8800\xff");
    TempDir zero;
    write_file(zero / ".kest/brindlet/ephemeral.port", "0\n");
    TempDir directory;
    fs::create_directories(directory / ".kest/brindlet/ephemeral.port");
    TempDir fifo;
    fs::create_directories(fifo / ".kest/brindlet");
    // Opening a FIFO for reading normally blocks until a writer appears, and this one has none, so
    // the reader must give up without waiting or the test hangs.
    ASSERT_EQ(::mkfifo((fifo / ".kest/brindlet/ephemeral.port").c_str(), 0600), 0);
    for (const TempDir* dir : {&not_utf8, &zero, &directory, &fifo})
        EXPECT_EQ(read_brindlet_port_file(dir->path()), std::nullopt) << dir->path();
}

// Text without "://" comes back unchanged. Otherwise the port goes at the end of the authority,
// before any path, query or fragment. Colons inside an IPv6 bracket or before "@" do not start a
// port, and an empty port is filled in. In "h:87a6" the tail is not a number, so it stays as host
// text and gives "h:87a6:9000".
TEST(RewriteUrlPort, Cases) {
    struct Case {
        std::string_view url;
        std::string_view expected;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8766", "http://127.0.0.1:9000"},
        {"http://tracker.local/api", "http://tracker.local:9000/api"},
        {"http://[::1]", "http://[::1]:9000"},
        {"http://[::1]:8766/x", "http://[::1]:9000/x"},
        {"localhost:8766", "localhost:8766"},
        {"https://h:1/a/b?q=1#f", "https://h:9000/a/b?q=1#f"},
        {"http://h:8766?q=1", "http://h:9000?q=1"},
        {"http://h#frag", "http://h:9000#frag"},
        {"http://user:secret@h", "http://user:secret@h:9000"},
        {"http://h:", "http://h:9000"},
        {"http://h:87a6/x", "http://h:87a6:9000/x"},
        {"http://", "http://:9000"},
    };
    for (const auto& c : cases) EXPECT_EQ(rewrite_url_port(c.url, 9000), c.expected) << c.url;
}

} // namespace
} // namespace quillmark::config

namespace quillmark::config {
namespace {

using quillmark::testing::read_file;
using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

// Returns the permission bits alone; the mask drops the file type bits. EXPECT is used because the
// fatal ASSERT form cannot be used in a function that returns a value.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Follows one port file through its life: absent, written with mode 0600, read back, kept when the
// caller names another port, and removed when the port matches.
TEST(OwnPortFile, WriteReadAndRemoveOnlyOurs) {
    TempDir dir;
    fs::path file = dir / ".kest/quillmark/ephemeral.port";
    EXPECT_EQ(read_port_file(dir.path()), std::nullopt);
    ASSERT_TRUE(write_port_file(dir.path(), 9431).ok());
    EXPECT_EQ(read_file(file), "9431\n");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(read_port_file(dir.path()), 9431);
    // Counting the directory entries shows leftovers under whatever name they might have.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

    // The file holds 9431, so a caller that claims 9432 must leave it alone.
    remove_port_file_if_ours(dir.path(), 9432);
    EXPECT_TRUE(fs::exists(file)) << "a foreign port stays";
    remove_port_file_if_ours(dir.path(), 9431);
    EXPECT_FALSE(fs::exists(file));
    remove_port_file_if_ours(dir.path(), 9431); // nothing there: no failure
}

// The removal moves the file aside before it compares, so a file that a starting server
// publishes while the removal runs is never the one removed, and a foreign file comes back
// as it was (same content and mode) unless a newer one has taken its place.
TEST(OwnPortFile, RemovalKeepsAFilePublishedMeanwhile) {
    struct Case {
        const char* name;
        std::string before;
        std::optional<uint16_t> published_meanwhile;
        std::optional<std::string> after; // nothing: no port file
    };
    // The caller always claims 9431. With "9432\n" before and 9500 published in between, the older
    // foreign file gives way and "9500\n" remains. Text that is no port counts as foreign and is
    // put back.
    const Case cases[] = {
        {"ours", "9431\n", std::nullopt, std::nullopt},
        {"foreign", "9432\n", std::nullopt, "9432\n"},
        {"ours, then a new server", "9431\n", 9500, "9500\n"},
        {"foreign, then a new server", "9432\n", 9500, "9500\n"},
        {"not a port", "garbage", std::nullopt, "garbage"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::path file = dir / ".kest/quillmark/ephemeral.port";
        write_file(file, c.before);
        // Mode 0640 differs from the 0600 that write_port_file sets, so the check below can tell
        // the original file put back from a freshly written one.
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        int hooks = 0;
        // The callback runs after the file has been moved aside and before its fate is settled,
        // which is the window where another server may publish.
        detail::remove_port_file_at(file, 9431, [&] {
            ++hooks;
            EXPECT_FALSE(fs::exists(file)) << c.name << ": the file is aside while it is compared";
            if (c.published_meanwhile) { ASSERT_TRUE(write_port_file(dir.path(), *c.published_meanwhile).ok()); }
        });
        EXPECT_EQ(hooks, 1) << c.name;
        if (c.after) {
            EXPECT_EQ(read_file(file), *c.after) << c.name;
            // A file published meanwhile has its own mode, so the mode is compared only when the
            // original came back.
            if (!c.published_meanwhile) { EXPECT_EQ(mode_of(file), 0640u) << c.name; }
        } else {
            EXPECT_FALSE(fs::exists(file)) << c.name;
        }
        size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
        EXPECT_EQ(entries, c.after ? 1u : 0u) << c.name << ": nothing is left aside";
    }
    // With no file to move aside, the callback must not run at all.
    TempDir empty;
    detail::remove_port_file_at(empty / "ephemeral.port", 9431, [] { ADD_FAILURE() << "nothing to take"; });
}

// Two servers stopping together: while one holds the file aside to compare it, the other's
// removal waits for it to come back, and removes it as its own.
TEST(OwnPortFile, TwoServersStoppingTogetherLeaveNoFile) {
    TempDir dir;
    fs::path file = dir / ".kest/quillmark/ephemeral.port";
    write_file(file, "9432\n");
    std::thread other;
    // The file holds 9432, which is foreign to this 9431 removal, so it will be put back. The
    // second removal starts while the file is still aside and would miss it if it did not wait.
    detail::remove_port_file_at(file, 9431, [&] {
        other = std::thread([&] { detail::remove_port_file_at(file, 9432, {}); });
    });
    // Join only after the outer call has returned. Joining inside the callback would hold up the
    // very return of the file that the other thread waits for.
    other.join();
    EXPECT_FALSE(fs::exists(file));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 0u);
}

// Writing over an existing file must not inherit its mode: 0644 before, 0600 after.
TEST(OwnPortFile, ReplacesAnOpenFileWithAPrivateOne) {
    TempDir dir;
    fs::path file = dir / ".kest/quillmark/ephemeral.port";
    write_file(file, "1234\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_TRUE(write_port_file(dir.path(), 9500).ok());
    EXPECT_EQ(read_file(file), "9500\n");
    EXPECT_EQ(mode_of(file), 0600u);
}

// With store_dir set to "state" the port file sits directly in that directory, and the reader
// follows the same setting as the writer.
TEST(OwnPortFile, HonoursTheConfiguredStoreDirectory) {
    TempDir dir;
    write_file(dir / "kest.toml", "[quillmark]\nstore_dir = \"state\"\n");
    ASSERT_TRUE(write_port_file(dir.path(), 9501).ok());
    EXPECT_EQ(read_file(dir / "state/ephemeral.port"), "9501\n");
    EXPECT_EQ(read_port_file(dir.path()), 9501);
}

// Here .kest is a regular file, so the directories below it cannot be created and the write has to
// report an error.
TEST(OwnPortFile, AWriteIntoAFileFails) {
    TempDir dir;
    write_file(dir / ".kest", "not a directory");
    EXPECT_FALSE(write_port_file(dir.path(), 9431).ok());
}

} // namespace
} // namespace quillmark::config
