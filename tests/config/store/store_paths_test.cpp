// The store directory, the index and traffic-log paths and the sibling URLs as kest.toml gives them.
#include "config/store/store_paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quillmark::config::store {
namespace {

using quillmark::testing::TempDir;
using quillmark::testing::write_file;
namespace fs = std::filesystem;

struct StoreCase {
    const char* name;
    const char* kest_toml; // nullptr: no file
    const char* expected;  // relative to the root unless absolute
};

// The value is trimmed after TOML decoding, so escaped Unicode blanks go too, and a blank result
// means the default. One known key or table of the wrong type discards the whole document: a valid
// store_dir of "data" is lost when brindlet.url is 5.
TEST(StoreDir, FollowsKestToml) {
    const StoreCase cases[] = {
        {"no file", nullptr, ".kest/quillmark"},
        {"absolute trimmed", "[quillmark]\nstore_dir = \"  /srv/idx  \"\n", "/srv/idx"},
        {"relative joined", "[quillmark]\nstore_dir = \"data/idx\"\n", "data/idx"},
        {"blank is default", "[quillmark]\nstore_dir = \"   \"\n", ".kest/quillmark"},
        {"tilde not expanded", "[quillmark]\nstore_dir = \"~/idx\"\n", "~/idx"},
        {"unicode blanks trimmed", "[quillmark]\nstore_dir = \"\\u3000/srv/idx\\u00a0\\n\"\n", "/srv/idx"},
        {"dot-dot inside kept as written", "[quillmark]\nstore_dir = \"a/../b\"\n", "a/../b"},
        {"no quillmark table", "[brindlet]\nurl = \"http://127.0.0.1:1\"\n[other]\nx = 1\n", ".kest/quillmark"},
        {"not toml", "[quillmark\nstore_dir = \"data\"\n", ".kest/quillmark"},
        {"url of wrong type", "[quillmark]\nstore_dir = \"data\"\n[brindlet]\nurl = 5\n", ".kest/quillmark"},
        {"table of wrong type", "brindlet = \"x\"\n[quillmark]\nstore_dir = \"data\"\n", ".kest/quillmark"},
        {"store_dir of wrong type", "[quillmark]\nstore_dir = 3\n", ".kest/quillmark"},
        {"unknown keys ignored", "[quillmark]\nstore_dir = \"data\"\nextra = [1, 2]\n", "data"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.kest_toml != nullptr) write_file(dir / "kest.toml", c.kest_toml);
        // Paths compare element by element without being resolved, so "a/../b" matches only if the
        // value was joined as written.
        fs::path expected = c.expected[0] == '/' ? fs::path(c.expected) : dir.path() / c.expected;
        // The database and the traffic log must follow the same directory, so all three paths are
        // checked for each document.
        EXPECT_EQ(resolve_store_dir(dir.path()), expected) << c.name;
        EXPECT_EQ(database_path(dir.path()), expected / "quillmark.db") << c.name;
        EXPECT_EQ(llm_traffic_log_path(dir.path()), expected / "diagnostics" / "llm-traffic.jsonl") << c.name;
    }
}

// A file that is readable but malformed behaves as if absent, for the store directory and for the
// sibling URLs alike, and leaves a debug line for whoever looks for the cause.
TEST(StoreDir, MalformedFileIsLoggedAtDebugOnly) {
    const char* documents[] = {"[quillmark\n", "[brindlet]\nurl = 5\n"};
    for (const char* doc : documents) {
        TempDir dir;
        write_file(dir / "kest.toml", doc);
        // Capturing from debug level up lets the test see both the expected line and any warning
        // that should not be there.
        quillmark::testing::LogCapture log("debug");
        EXPECT_EQ(resolve_store_dir(dir.path()), dir.path() / ".kest" / "quillmark");
        EXPECT_EQ(sibling_url(dir.path(), "brindlet"), std::nullopt);
        EXPECT_NE(log.lines().find("kest.toml is malformed; treating as absent"), std::string::npos) << doc;
        EXPECT_NE(log.lines().find("DEBUG"), std::string::npos) << log.lines();
        EXPECT_EQ(log.lines().find("WARN"), std::string::npos) << log.lines();
        EXPECT_NE(log.lines().find("quillmark_core::store"), std::string::npos) << log.lines();
    }
}

// Content that is not UTF-8, a directory, a FIFO and a dangling link all give the default
// directory. Unlike malformed TOML, they leave no log line, not even at debug level.
TEST(StoreDir, UnreadableFileIsAbsentSilently) {
    TempDir invalid_utf8;
    write_file(invalid_utf8 / "kest.toml", "[quillmark]\nstore_dir = \"d\xff\"\n");
    TempDir directory;
    fs::create_directories(directory / "kest.toml");
    TempDir fifo;
    // Nobody writes to this FIFO, so a reader that opened it in the ordinary blocking way would
    // hang here.
    ASSERT_EQ(::mkfifo((fifo / "kest.toml").c_str(), 0600), 0);
    TempDir dangling;
    fs::create_symlink(dangling / "missing.toml", dangling / "kest.toml");
    for (const TempDir* dir : {&invalid_utf8, &directory, &fifo, &dangling}) {
        quillmark::testing::LogCapture log("debug");
        EXPECT_EQ(resolve_store_dir(dir->path()), dir->path() / ".kest" / "quillmark");
        EXPECT_EQ(log.lines(), "");
    }
}

// What counts is where the path ends up, not whether it contains "..". For "a/../../x" the first
// ".." returns to the root and the second one leaves it.
TEST(StoreDir, RelativeValueLeavingTheRootIsRefused) {
    const char* values[] = {"..", "../elsewhere", "a/../../x", "./../x"};
    for (const char* value : values) {
        TempDir dir;
        write_file(dir / "kest.toml", std::string("[quillmark]\nstore_dir = \"") + value + "\"\n");
        quillmark::testing::LogCapture log("debug");
        EXPECT_EQ(resolve_store_dir(dir.path()), dir.path() / ".kest" / "quillmark") << value;
        EXPECT_NE(log.lines().find("WARN"), std::string::npos) << value;
        // The log size is taken after the first call. A second call for the same root must add
        // nothing, so the warning does not repeat on every path lookup.
        size_t logged = log.lines().size();
        EXPECT_EQ(database_path(dir.path()), dir.path() / ".kest" / "quillmark" / "quillmark.db");
        EXPECT_EQ(log.lines().size(), logged) << "warned twice for " << value;
        // The checked form reports the same refusal as an error that quotes the value as written,
        // where the plain form warns and falls back to the default.
        auto checked = resolve_store_dir_checked(dir.path());
        ASSERT_FALSE(checked.ok()) << value;
        EXPECT_NE(checked.error().message().find(std::string("store_dir \"") + value + "\" leads outside the project root"),
                  std::string::npos)
            << checked.error().message();
    }
}

// "a/.." ends at the root itself, which is still inside, so it is accepted and returned without
// being normalised.
TEST(StoreDir, CheckedVariantAgreesOtherwise) {
    TempDir dir;
    write_file(dir / "kest.toml", "[quillmark]\nstore_dir = \"a/..\"\n");
    auto checked = resolve_store_dir_checked(dir.path());
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(*checked, dir.path() / "a/..");
    EXPECT_EQ(*checked, resolve_store_dir(dir.path()));
}

// URLs are trimmed, and an empty one counts as not set. Tool names are case-sensitive, so the
// [Brindlet] table neither answers for "Brindlet" nor overrides [brindlet].
TEST(SiblingUrl, AnswersTheFourToolsOnly) {
    TempDir dir;
    write_file(dir / "kest.toml",
               "[quillmark]\nurl = \" http://127.0.0.1:9401 \"\n"
               "[brindlet]\nurl = \"http://127.0.0.1:8766\"\n"
               "[tarnwick]\nurl = \"http://127.0.0.1:7000\"\n"
               "[vosel]\nurl = \"\"\n"
               "[Brindlet]\nurl = \"http://wrong\"\n");
    struct Case {
        const char* tool;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"quillmark", "http://127.0.0.1:9401"}, {"brindlet", "http://127.0.0.1:8766"},
        {"tarnwick", "http://127.0.0.1:7000"},  {"vosel", std::nullopt},
        {"Brindlet", std::nullopt},             {"other", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sibling_url(dir.path(), c.tool), c.expected) << c.tool;
}

// A missing file and a table without a url key both give no URL.
TEST(SiblingUrl, NoFileNoTableNoKey) {
    TempDir none;
    EXPECT_EQ(sibling_url(none.path(), "brindlet"), std::nullopt);
    TempDir no_key;
    write_file(no_key / "kest.toml", "[brindlet]\nproject = \"x\"\n");
    EXPECT_EQ(sibling_url(no_key.path(), "brindlet"), std::nullopt);
}

// The two documents have the same length, so a cache that noticed changes by file size alone would
// return the old URL here.
TEST(SiblingUrl, ChangesAreSeenByTheNextCall) {
    TempDir dir;
    write_file(dir / "kest.toml", "[brindlet]\nurl = \"http://a\"\n");
    EXPECT_EQ(sibling_url(dir.path(), "brindlet"), "http://a");
    write_file(dir / "kest.toml", "[brindlet]\nurl = \"http://b\"\n");
    EXPECT_EQ(sibling_url(dir.path(), "brindlet"), "http://b");
}

} // namespace
} // namespace quillmark::config::store

namespace quillmark::config::store {
namespace {

// A tool stays in unless its own table says enabled = false. A missing file, a missing table, the
// string "false" and a table name in other case all leave it in.
TEST(SiblingLeftOut, OnlyABooleanFalseLeavesAToolOut) {
    struct Case {
        const char* kest_toml; // nullptr: no file
        bool brindlet_out;
        bool tarnwick_out;
    };
    const Case cases[] = {
        {nullptr, false, false},
        {"[tarnwick]\nenabled = false\n", false, true},
        {"[brindlet]\nenabled = false\nurl = \"http://a\"\n", true, false},
        {"[brindlet]\nenabled = true\n[tarnwick]\nenabled = false\n", false, true},
        // Not a boolean: ignored, and the rest of the file still counts.
        {"[quillmark]\nstore_dir = \"idx\"\n[tarnwick]\nenabled = \"false\"\n", false, false},
        {"[Tarnwick]\nenabled = false\n", false, false},
    };
    for (const auto& c : cases) {
        // The document itself names the case in a failure report; the null pointer needs a text of
        // its own.
        SCOPED_TRACE(c.kest_toml ? c.kest_toml : "no file");
        TempDir dir;
        if (c.kest_toml) write_file(dir / "kest.toml", c.kest_toml);
        EXPECT_EQ(sibling_left_out(dir.path(), "brindlet"), c.brindlet_out);
        EXPECT_EQ(sibling_left_out(dir.path(), "tarnwick"), c.tarnwick_out);
    }
    // An enabled value of the wrong type is more lenient than a url of the wrong type: the integer
    // 0 is ignored and store_dir from the same file still applies.
    TempDir dir;
    write_file(dir / "kest.toml", "[quillmark]\nstore_dir = \"idx\"\n[tarnwick]\nenabled = 0\n");
    EXPECT_EQ(resolve_store_dir(dir.path()), dir.path() / "idx");
}

} // namespace
} // namespace quillmark::config::store
