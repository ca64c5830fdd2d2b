// The per-site source check and the owner cache.
#include "mcp/tools/source/source_hash_status.h"

#include <gtest/gtest.h>

#include "base/hash.h"
#include "mcp/support/entity_rows.h"
#include "support/storage/index_writer.h"
#include "support/temp_dir.h"

namespace quillmark::mcp {
namespace {

namespace fs = std::filesystem;
using quillmark::testing::write_file;

// Pairs an owner and a byte offset with the status, position and line text that source_hash_status
// must give. The rows share one file cache over a small tree, and a second test covers the owner
// cache that supplies such metadata from the index. Empty line and column values mean that no
// position may be reported.
struct Site {
    const char* name;
    OwnerMetadata owner;
    std::optional<std::int64_t> offset;
    std::string status;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> column;
    std::string line_text;
};

// Without a hash there is nothing to compare, so such an owner cannot come out as drifted.
OwnerMetadata owner_of(const std::string& path, std::optional<std::string> hash = std::nullopt) {
    auto e = testing::entity_record("python:function:m.f", path, 1, 2);
    e.content_hash = std::move(hash);
    return OwnerMetadata{e, path, false};
}

TEST(SourceHashStatus, EachStatusInItsOrder) {
    quillmark::testing::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    // Line 2 holds a two-byte character; the file has CRLF ends.
    const std::string text = "def f():\r\n  r\xc3\xa9sult = 1\r\n";
    write_file(root / "m.py", text);
    write_file(root / "bin.py", "a\xff\n");
    write_file(root / "long.py", std::string(5000, 'y') + "\n");
    // The file has CRLF ends, but the expected hash is taken over lines joined by single line
    // feeds with no final one.
    const std::string hash = base::blake3_hex("def f():\n  r\xc3\xa9sult = 1");
    // Path and offset are both usable here, so the flag alone must cause the blocked status.
    OwnerMetadata blocked = owner_of("m.py");
    blocked.briefing_blocked = true;
    const Site cases[] = {
        {"blocked", blocked, 0, "briefing_blocked", {}, {}, ""},
        {"no owner", OwnerMetadata{}, 0, "unavailable", {}, {}, ""},
        {"no path", OwnerMetadata{testing::entity_record("python:function:m.f"), {}, false}, 0, "unavailable", {}, {}, ""},
        {"no offset", owner_of("m.py"), {}, "unavailable", {}, {}, ""},
        {"missing", owner_of("gone.py"), 0, "missing", {}, {}, ""},
        {"directory", owner_of(root.string()), 0, "missing", {}, {}, ""},
        {"binary", owner_of("bin.py"), 0, "binary", {}, {}, ""},
        {"drifted", owner_of("m.py", std::string(64, 'a')), 0, "drifted", {}, {}, ""},
        {"negative", owner_of("m.py", hash), -1, "unavailable", {}, {}, ""},
        {"past the end", owner_of("m.py", hash), static_cast<std::int64_t>(text.size()) + 1, "unavailable", {}, {}, ""},
        {"at the end", owner_of("m.py", hash), static_cast<std::int64_t>(text.size()), "ok", 3, 0, ""},
        {"first byte", owner_of("m.py", hash), 0, "ok", 1, 0, "def f():"},
        {"inside the character", owner_of("m.py"), 14, "ok", 2, 4, "  r\xc3\xa9sult = 1"},
        {"long line", owner_of("long.py"), 4999, "ok", 1, 4999, std::string(4096, 'y')},
    };
    source::SourceFileCache files(root);
    for (const auto& c : cases) {
        const SourceHashStatus s = source_hash_status(files, c.owner, c.offset);
        EXPECT_EQ(s.status, c.status) << c.name;
        EXPECT_EQ(s.line, c.line) << c.name;
        EXPECT_EQ(s.column, c.column) << c.name;
        EXPECT_EQ(s.line_text, c.line_text) << c.name;
        EXPECT_EQ(s.briefing_blocked, c.status == "briefing_blocked") << c.name;
        // Drift details must be null for every status other than drifted.
        EXPECT_EQ(s.drift.is_null(), c.status != "drifted") << c.name;
    }
    const auto drift = source_hash_status(files, owner_of("m.py", std::string(64, 'a')), 0).drift;
    EXPECT_EQ(drift.at("current_content_hash"), hash);
    EXPECT_EQ(drift.at("stored_content_hash"), std::string(64, 'a'));
}

// An id with no entity gets a cache entry as well, one without an entity and not blocked, so
// asking again needs no query.
TEST(OwnerMetadata, LoadsOnceAndCachesAbsentOwnersToo) {
    quillmark::testing::IndexWriter index;
    auto e = testing::entity_record("python:function:m.f", "m.py", 1, 2);
    e.properties = R"({"briefing_blocked":"secret_in_source"})";
    testing::insert_entity(index.reader(), e);
    OwnerCache cache;
    auto first = owner_metadata(index.reader(), cache, e.id);
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first.value()->briefing_blocked);
    EXPECT_EQ(first.value()->source_file_path, "m.py");
    auto none = owner_metadata(index.reader(), cache, "python:function:nope");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value()->entity);
    EXPECT_FALSE(none.value()->briefing_blocked);
    // With the table emptied, a second query would find nothing, so an equal answer must come from
    // the cache.
    index.reader().execute_batch("DELETE FROM entities").value();
    auto again = owner_metadata(index.reader(), cache, e.id);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());
    // One entry is the function and the other the absent id; the repeated call adds none.
    EXPECT_EQ(cache.size(), 2u);
}

} // namespace
} // namespace quillmark::mcp
