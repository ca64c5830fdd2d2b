// Entities by line and by file path, file languages and hashes, the stored-path index and the
// briefing block.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "base/ids/hash.h"
#include "base/log/log.h"
#include "storage/query/files/source_files.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

namespace fs = std::filesystem;
using namespace storage::testing;
using quillmark::testing::write_file;

// File-based queries are checked here: which entities hold a line, which file entity a requested
// path means, what hash and language it has, and whether its briefing is blocked. The line, path
// map and briefing tests need only rows in a QueryIndex. The path and hash tests use FileProject,
// which puts a real file beside the rows, because the hash may come from the bytes on disk. Two
// tests at the end also pin how many statements are run or kept compiled for lists of ids.
TEST(EntityAtLineTest, InnermostSpanFirstThenKindThenId) {
    QueryIndex index;
    index.entities({
        {.id = "m", .kind = "module", .path = "src/a.py", .line_start = 1, .line_end = 100},
        {.id = "f", .kind = "function", .path = "src/a.py", .line_start = 10, .line_end = 20},
        {.id = "z", .kind = "other", .path = "src/a.py", .line_start = 30, .line_end = 40},
        {.id = "y", .kind = "module", .path = "src/a.py", .line_start = 30, .line_end = 40},
        {.id = "x", .kind = "class", .path = "src/a.py", .line_start = 30, .line_end = 40},
        {.id = "w", .kind = "function", .path = "src/a.py", .line_start = 30, .line_end = 40},
        {.id = "v", .kind = "other", .path = "src/a.py", .line_start = 30, .line_end = 40},
        {.id = "open", .kind = "function", .path = "src/a.py", .line_start = 1},
        {.id = "elsewhere", .kind = "function", .path = "src/b.py", .line_start = 1, .line_end = 100},
    });
    const std::vector<std::pair<std::int64_t, std::vector<std::string>>> cases = {
        {15, {"f", "m"}}, {10, {"f", "m"}}, {20, {"f", "m"}}, {35, {"w", "x", "y", "v", "z", "m"}}, {101, {}}};
    for (const auto& [line, ids] : cases)
        EXPECT_EQ(ids_of(QM_ASSERT_OK(entity_at_line(index.conn(), "src/a.py", line))), ids) << line;
    for (const std::int64_t bad : {0, -3}) {
        const auto refused = entity_at_line(index.conn(), "src/a.py", bad);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), "invalid query: line must be a positive one-based integer");
    }
}

// The other definitions of one name (`if`/`else` branches, `@overload` stubs) hold their lines
// for the entity too, ranked by the narrowest range that holds the line.
TEST(EntityAtLineTest, ExtraRangesHoldTheirLinesForTheirEntity) {
    QueryIndex index;
    index.entities({
        {.id = "m", .kind = "module", .path = "src/a.py", .line_start = 1, .line_end = 40},
        {.id = "c", .kind = "class", .path = "src/a.py", .line_start = 2, .line_end = 40},
        // first in the `if` branch at 4-6, again in the `else` branch at 14-16
        {.id = "first", .kind = "method", .path = "src/a.py", .line_start = 4, .line_end = 6,
         .properties = R"({"extra_ranges":[{"start_line":14,"end_line":16}]})"},
        {.id = "second", .kind = "method", .path = "src/a.py", .line_start = 8, .line_end = 10,
         .properties = R"({"extra_ranges":[{"start_line":18,"end_line":20},{"start_line":30}]})"},
        {.id = "plain", .kind = "method", .path = "src/a.py", .line_start = 22, .line_end = 24,
         .properties = R"({"extra_ranges":{"start_line":1,"end_line":40}})"},
        {.id = "elsewhere", .kind = "method", .path = "src/b.py", .line_start = 1, .line_end = 2,
         .properties = R"({"extra_ranges":[{"start_line":15,"end_line":15}]})"},
    });
    const std::vector<std::pair<std::int64_t, std::vector<std::string>>> cases = {
        {5, {"first", "c", "m"}},  {15, {"first", "c", "m"}}, {19, {"second", "c", "m"}},
        {9, {"second", "c", "m"}}, {12, {"c", "m"}},          {23, {"plain", "c", "m"}},
        {30, {"c", "m"}},
    };
    for (const auto& [line, ids] : cases)
        EXPECT_EQ(ids_of(QM_ASSERT_OK(entity_at_line(index.conn(), "src/a.py", line))), ids) << line;
}

// A project directory with its index. Of the paths the tests register, only src/app.tsx exists on
// disk; the others are rows alone, which is enough for lookups that do not read the file.
struct FileProject {
    // Must stay declared before root, which is initialised from index.dir(); members are built in
    // the order they are declared.
    QueryIndex index;
    fs::path root;
    // The root is made canonical so that the stored paths start with the same text as a resolved
    // project root, even if the temporary directory is reached through a symbolic link.
    FileProject() : root(fs::canonical(index.dir())) {
        fs::create_directories(root / "src");
        write_file(root / "src" / "app.tsx", "export {}\n");
    }
    std::string path(const std::string& relative) const { return (root / relative).native(); }
    // Adds a file row under its absolute path. Without an id it becomes plugin:file:relative, so a
    // test that needs two rows with chosen ids for one path passes them itself.
    void file(const std::string& relative, const std::string& plugin, const std::string& properties = "{}",
              std::optional<std::string> hash = std::nullopt, const std::string& id = "") {
        index.entity({.id = id.empty() ? plugin + ":file:" + relative : id,
                      .kind = "file",
                      .plugin = plugin,
                      .path = path(relative),
                      .properties = properties,
                      .content_hash = hash});
    }
    // Throws when no entity is found, so a missing row fails the test at once instead of reading
    // an empty optional.
    SourceFileMatch match(const std::string& requested, const std::string& hint = "") {
        auto found = QM_ASSERT_OK(entity_for_source_path(index.conn(), root, requested, hint));
        if (!found) throw std::runtime_error("no file entity for " + requested);
        return std::move(*found);
    }
};

TEST(EntityForSourcePathTest, LanguageComesFromPropertiesPlugInOrExtension) {
    FileProject p;
    p.file("a.py", "core");
    p.file("lib.rs", "core");
    p.file("src/app.tsx", "core");
    p.file("Makefile", "core");
    p.file(".bashrc", "core");
    p.file("mod.py", "pyplug");
    p.file("x.rs", "rsplug", R"({"language":"  Rust 2021 "})");
    p.file("y.js", "core", R"({"language":"   "})");
    p.file("z.ts", "core", R"({"language":7})");
    // The order of choice is: a language in the properties, trimmed; a plug-in other than core;
    // the extension; the hint. So x.rs gives "Rust 2021" and not rsplug, and mod.py gives pyplug
    // and not python. A blank or non-string language is passed over, as y.js and z.ts show.
    // Makefile and .bashrc have no extension and fall to the hint.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.py", "python"},     {"lib.rs", "rust"},   {"src/app.tsx", "tsx"},  {"Makefile", "make"},
        {".bashrc", "make"},    {"mod.py", "pyplug"}, {"x.rs", "Rust 2021"}, {"y.js", "javascript"},
        {"z.ts", "typescript"},
    };
    // The same padded hint goes with every file, which shows that it is trimmed and that it loses
    // to the other sources.
    for (const auto& [file, language] : cases) EXPECT_EQ(p.match(file, "  make \n").language, language) << file;
    EXPECT_EQ(p.match("Makefile").language, "");
}

TEST(EntityForSourcePathTest, FindsTheFirstFileEntityOfTheNormalisedPath) {
    FileProject p;
    // The zeta row goes in first, so finding alpha below shows that insertion order does not
    // decide.
    p.file("src/app.tsx", "zeta", R"({"briefing_blocked":"secret_present"})", "stored", "zeta:file:app");
    p.file("src/app.tsx", "alpha", "{}", std::nullopt, "alpha:file:app");
    p.index.entity({.id = "alpha:module:app", .kind = "module", .plugin = "alpha", .path = p.path("src/app.tsx")});
    // src/lib does not exist on disk, so the dots must be resolved without needing each directory
    // on the way.
    const SourceFileMatch found = p.match("src/./lib/../app.tsx");
    // Both optionals are empty because they come from the alpha row alone; the hash and the block
    // reason of zeta must not leak in.
    EXPECT_EQ(found, (SourceFileMatch{"alpha:file:app", "src/app.tsx", "alpha", p.path("src/app.tsx"), std::nullopt,
                                      std::nullopt}));
    EXPECT_FALSE(QM_ASSERT_OK(entity_for_source_path(p.index.conn(), p.root, "src/none.py", "")));
    // A path that leaves the root is refused with an error, while one inside it without a row is
    // just an empty result.
    const auto outside = entity_for_source_path(p.index.conn(), p.root, "../x.py", "");
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().message(),
              "invalid source path: ../x.py escapes project root " + p.root.native());
}

TEST(EntityForSourcePathTest, FileRecordsUseTheStoredHashOrTheCurrentBytes) {
    FileProject p;
    p.file("src/app.tsx", "core");
    // The row has no stored hash, so the hash is taken from the bytes the constructor wrote.
    const SourceFileRecord current = QM_ASSERT_OK(file_record_with_hash(p.match("src/app.tsx")));
    EXPECT_EQ(current.content_hash, base::blake3_hex("export {}\n"));
    EXPECT_EQ(current.canonical_path, "src/app.tsx");
    EXPECT_EQ(current.language, "tsx");

    SourceFileMatch stored = p.match("src/app.tsx");
    // "abc" cannot be the hash of those bytes. Getting it back shows that a stored hash is used as
    // it is, without being compared with the file.
    stored.content_hash = "abc";
    EXPECT_EQ(QM_ASSERT_OK(file_record_with_hash(stored)).content_hash, "abc");

    // The match still succeeds after the removal, since it comes from the row; the failure appears
    // only when the bytes are needed for the hash.
    fs::remove(p.root / "src" / "app.tsx");
    const auto gone = file_record_with_hash(p.match("src/app.tsx"));
    ASSERT_FALSE(gone.ok());
    EXPECT_TRUE(find_storage_error(gone.error())->is<StorageError::Io>());
}

TEST(CurrentFileHashTest, UnreadableFilesGiveNoHashAndOnlyRealFailuresAreLogged) {
    FileProject p;
    std::string log;
    // Capture has to start before the first call, so that the empty log checked further down
    // covers every quiet case.
    base::log::capture_for_tests(&log, base::log::Filter::info());
    EXPECT_EQ(current_file_hash_within(p.root, "src/app.tsx"), base::blake3_hex("export {}\n"));
    EXPECT_EQ(current_file_hash_within(p.root, p.path("src/app.tsx")), base::blake3_hex("export {}\n"));
    EXPECT_FALSE(current_file_hash_within(p.root, "src/missing.py"));
    fs::create_directories(p.root / "other");
    // The file exists, but under the project root and not under this narrower one, so no hash is
    // given.
    EXPECT_FALSE(current_file_hash_within(p.root / "other", p.path("src/app.tsx"))); // outside the root given
    EXPECT_EQ(log, "");
    // A directory exists but cannot be read as a file, and this is the case that gets logged. It
    // must follow the check for an empty log.
    EXPECT_FALSE(current_file_hash_within(p.root, "src"));
    // Ends the capture, which held a pointer to the local string, before that string goes out of
    // scope.
    base::log::capture_for_tests(nullptr, base::log::Filter::info());
    EXPECT_NE(log.find("current_file_hash: source file unreadable; reporting stale (absent freshness hash)"),
              std::string::npos);
    EXPECT_NE(log.find("IsADirectory"), std::string::npos);
    EXPECT_NE(log.find("quillmark_storage::query"), std::string::npos);
}

TEST(SourcePathEntityIndexTest, ModulesThenOtherPlugInsThenCore) {
    QueryIndex index;
    index.entities({
        {.id = "core:file:a", .kind = "file", .plugin = "core", .path = "/p/a.py"},
        {.id = "py:module:a", .kind = "module", .plugin = "py", .path = "/p/a.py"},
        {.id = "py:function:a.f", .kind = "function", .plugin = "py", .path = "/p/a.py"},
        {.id = "core:file:b", .kind = "file", .plugin = "core", .path = "/p/b.rs"},
        {.id = "rs:function:b.z", .kind = "function", .plugin = "rs", .path = "/p/b.rs"},
        {.id = "rs:class:b.y", .kind = "class", .plugin = "rs", .path = "/p/b.rs"},
        {.id = "core:file:c", .kind = "file", .plugin = "core", .path = "/p/c.txt"},
        {.id = "free", .kind = "function"},
    });
    const auto map = QM_ASSERT_OK(source_path_entity_index(index.conn()));
    // For a.py the module wins over both the file and the function. b.rs has no module, so another
    // plug-in's entity beats core, and the lower id rs:class:b.y is taken although it was added
    // later. c.txt has only its core row, and the entity without a path has no entry.
    EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{
                       {"/p/a.py", "py:module:a"}, {"/p/b.rs", "rs:class:b.y"}, {"/p/c.txt", "core:file:c"}}));
}

TEST(BriefingBlockTest, ReasonsAndStatus) {
    // Properties that do not parse count as blocked under a fixed reason, so damaged data does not
    // pass for clear. An empty string is still a reason and differs from none. Null, a number, an
    // object, or an array at the top level block nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> reasons = {
        {"{}", std::nullopt},
        {"not json", "malformed_properties_json"},
        {R"({"briefing_blocked":"secret_present"})", "secret_present"},
        {R"({"briefing_blocked":""})", ""},
        {R"({"briefing_blocked":null})", std::nullopt},
        {R"({"briefing_blocked":3})", std::nullopt},
        {R"({"briefing_blocked":{"why":"x"}})", std::nullopt},
        {R"(["briefing_blocked"])", std::nullopt},
    };
    for (const auto& [properties, reason] : reasons) EXPECT_EQ(briefing_block_reason(properties), reason) << properties;

    QueryIndex index;
    index.entities({{.id = "clear"}, {.id = "blocked", .properties = R"({"briefing_blocked":"secret_present"})"}});
    // An entity without a row gets its own answer, so callers can tell it from one that is not
    // blocked.
    EXPECT_TRUE(std::holds_alternative<BriefingMissing>(QM_ASSERT_OK(briefing_blocked_of(index.conn(), "none"))));
    EXPECT_TRUE(std::holds_alternative<BriefingClear>(QM_ASSERT_OK(briefing_blocked_of(index.conn(), "clear"))));
    const auto blocked = QM_ASSERT_OK(briefing_blocked_of(index.conn(), "blocked"));
    ASSERT_TRUE(std::holds_alternative<BriefingBlocked>(blocked));
    EXPECT_EQ(std::get<BriefingBlocked>(blocked).reason, "secret_present");
}

TEST(SourceFilesTest, BriefingMarksOfManyIdsComeInChunksOfFiveHundred) {
    QueryIndex index;
    std::vector<Entity> entities{{.id = "blocked", .properties = R"({"briefing_blocked":"secret_present"})"}};
    std::vector<std::string> ids{"blocked", "none"};
    for (int i = 0; i < 1200; ++i) {
        entities.push_back({.id = "e" + std::to_string(i)});
        ids.push_back("e" + std::to_string(i));
    }
    index.entities(entities);
    StatementCounter counter(index.conn());
    const auto marks = QM_ASSERT_OK(briefing_blocked_of_each(index.conn(), ids));
    // The list has 1202 ids, read as 500, 500 and 202.
    EXPECT_EQ(counter.count(), 3);
    EXPECT_EQ(marks.size(), 1201u);
    // An id without a row is left out of the map, which is why 1202 ids give 1201 marks. A caller
    // must look for the key before reading it.
    EXPECT_FALSE(marks.contains("none"));
    EXPECT_EQ(std::get<BriefingBlocked>(marks.at("blocked")).reason, "secret_present");
    // e1199 is the last id of the list, so it comes from the third, shorter chunk.
    EXPECT_TRUE(std::holds_alternative<BriefingClear>(marks.at("e1199")));
    EXPECT_TRUE(QM_ASSERT_OK(briefing_blocked_of_each(index.conn(), {})).empty());
}

// A short list is read by the statement of the next power of two, its last id repeated: the
// answer is the same, and lists of nearby lengths share one compiled statement.
TEST(SourceFilesTest, ShortIdListsShareOneCompiledStatement) {
    QueryIndex index;
    index.entities({{.id = "a"}, {.id = "b"}, {.id = "c", .properties = R"({"briefing_blocked":"secret_present"})"}});
    // Walks the prepared statements that SQLite still holds for this connection, beginning from
    // null. Finalised statements are not seen, so the number shows what the reads have kept.
    const auto statements = [&] {
        int count = 0;
        for (sqlite3_stmt* s = sqlite3_next_stmt(index.conn().raw(), nullptr); s != nullptr;
             s = sqlite3_next_stmt(index.conn().raw(), s))
            ++count;
        return count;
    };
    struct Case {
        std::vector<std::string> ids;
        std::size_t marks;
        int compiled; // statements the reads have left compiled on the connection so far
    };
    // The order of the cases matters, because the compiled count is a running total. The lists of
    // three, four and five ids share one statement, while the single id and the nine repeats add
    // one each: 1, 1, 2, 2, 3. The marks count distinct ids that have a row, so nine times b gives
    // 1.
    const Case cases[] = {
        {{"a", "none", "c"}, 2, 1},           // width 8
        {{"c", "b", "b", "none"}, 2, 1},      // width 8 again
        {{"a"}, 1, 2},                        // width 1
        {{"none", "a", "b", "c", "a"}, 3, 2}, // width 8 again
        {std::vector<std::string>(9, "b"), 1, 3}, // width 64
    };
    // Taken after the rows are inserted, so that statements already held by the connection are
    // left out of the count.
    const int before = statements();
    for (const auto& c : cases) {
        const auto marks = QM_ASSERT_OK(briefing_blocked_of_each(index.conn(), c.ids));
        EXPECT_EQ(marks.size(), c.marks) << c.ids.size();
        // The second list ends in "none", so the repeated last id is one without a row; filling up
        // the list must not add a mark.
        EXPECT_FALSE(marks.contains("none"));
        if (marks.contains("c")) { EXPECT_TRUE(std::holds_alternative<BriefingBlocked>(marks.at("c"))); }
        EXPECT_EQ(statements() - before, c.compiled) << c.ids.size();
    }
}

} // namespace
} // namespace quillmark::storage::query
