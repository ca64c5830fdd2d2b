// Entity rows read back strictly, lookups by id and SEI, the id-set lookup in chunks, the
// ancestor chain and the counts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/entities/entity_lookups.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// These tests check entity lookups against small hand-filled indexes. Each test builds its own
// QueryIndex, adds rows through the fixture calls or raw SQL, and then reads them back through
// index.conn(), so no test depends on another. Raw SQL stands in where a row needs values or links
// that the fixture calls here do not set. The chunked lookups are also wrapped in a
// StatementCounter, which pins how many statements a list of ids costs as well as what it returns.
TEST(EntityRowsTest, ReadsEveryColumnInOrder) {
    QueryIndex index;
    index.entity({.id = "p:file:a.py", .kind = "file", .plugin = "core", .path = "/r/a.py"});
    index.entity({.id = "p:function:a.f",
                  .name = "a.f",
                  .short_name = "f",
                  .parent = "p:file:a.py",
                  .source_file_id = "p:file:a.py",
                  .path = "/r/a.py",
                  .line_start = 3,
                  .line_end = 9,
                  .properties = R"({"docstring":"d"})",
                  .content_hash = "h",
                  .summary = R"({"briefing":{"purpose":"p"}})"});
    // The byte offsets are set by an update after the insert, since the row above gives none.
    // Without it the expected 10 and 20 below would have no source.
    index.sql("UPDATE entities SET source_byte_start = 10, source_byte_end = 20 WHERE id = 'p:function:a.f'");
    const auto found = QM_ASSERT_OK(entity_by_id(index.conn(), "p:function:a.f"));
    ASSERT_TRUE(found);
    // The fields are positional and follow the column order. The second one, "test", is the
    // plug-in of a row that was added without naming one. Offsets and lines all differ (10, 20, 3,
    // 9), so two swapped number columns would show.
    const EntityRecord expected{"p:function:a.f", "test", "function", "a.f", "f", "p:file:a.py", "p:file:a.py",
                                "/r/a.py", 10, 20, 3, 9, R"({"docstring":"d"})", "h",
                                R"({"briefing":{"purpose":"p"}})"};
    EXPECT_EQ(*found, expected);
    // An unknown id is a successful read with no value, not an error.
    EXPECT_FALSE(QM_ASSERT_OK(entity_by_id(index.conn(), "p:function:missing")));
}

TEST(EntityRowsTest, RefusesValuesOfTheWrongStorageClass) {
    struct Case {
        std::string what;
        std::string update;
        std::string message;
    };
    // The index in each message is the zero-based place of the column in the record order used
    // above: id is 0, name 3, source_byte_start 8, source_line_end 11 and content_hash 13.
    // Reordering the selected columns changes these texts.
    const std::vector<Case> cases = {
        {"a fractional byte start", "source_byte_start = 2.5", "invalid column type REAL at index 8, name source_byte_start"},
        {"a text line", "source_line_end = 'x'", "invalid column type TEXT at index 11, name source_line_end"},
        {"a blob content hash", "content_hash = x'00'", "invalid column type BLOB at index 13, name content_hash"},
        {"invalid UTF-8 in a name", "name = CAST(x'ff' AS TEXT)", "invalid UTF-8 text at index 3, name name"},
    };
    for (const auto& c : cases) {
        // A new index for each case keeps one bad value from reaching the next read.
        QueryIndex index;
        index.entity({.id = "e"});
        index.sql("UPDATE entities SET " + c.update + " WHERE id = 'e'");
        const auto found = entity_by_id(index.conn(), "e");
        ASSERT_FALSE(found.ok()) << c.what;
        const auto* error = find_storage_error(found.error());
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_TRUE(error->is<StorageError::Sqlite>()) << c.what;
        EXPECT_EQ(found.error().message(), "sqlite error: " + c.message) << c.what;
    }
}

TEST(EntityRowsTest, EscapeLikeMarksOnlyTheThreeWildcardCharacters) {
    // The backslash must be escaped as well, because it is the escape mark itself. Under C++
    // quoting "%_\\" is three characters and its result six, a backslash before each. Glob
    // characters and non-ASCII letters pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"50%", "50\\%"},
        {"get_value", "get\\_value"},
        {"a\\b", "a\\\\b"},
        {"%_\\", "\\%\\_\\\\"},
        {"plain ünïcode*?[]", "plain ünïcode*?[]"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(escape_like(text), escaped) << text;
}

TEST(EntityLookupsTest, ExistingIdsAreReadInChunksOfFiveHundred) {
    QueryIndex index;
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        ids.push_back(fmt::format("e:{:04}", i));
        if (i % 250 == 0) index.entity({.id = ids.back()});
    }
    ids.push_back("e:0000"); // the 1001st id, a repeat, which collapses
    {
        // The inner braces end this counter before the next one is made on the same connection.
        // The 1001 ids need three statements (500, 500 and 1), so the repeat is merged in the
        // result and not before the list is cut.
        StatementCounter counter(index.conn());
        const auto found = QM_ASSERT_OK(existing_entity_ids(index.conn(), ids));
        EXPECT_EQ(counter.count(), 3);
        EXPECT_EQ(found, (std::set<std::string>{"e:0000", "e:0250", "e:0500", "e:0750"}));
    }
    // An empty list must return early, without running a statement.
    StatementCounter counter(index.conn());
    EXPECT_TRUE(QM_ASSERT_OK(existing_entity_ids(index.conn(), {})).empty());
    EXPECT_EQ(counter.count(), 0);
}

TEST(EntityLookupsTest, EntitiesByIdsReadWholeRowsInChunksOfFiveHundred) {
    QueryIndex index;
    std::vector<std::string> ids;
    for (int i = 0; i < 1001; ++i) {
        ids.push_back(fmt::format("e:{:04}", i));
        // Rows exist only for 0, 250, 500, 750 and 1000. The last one falls in the third chunk,
        // and line_start carries the number so that a row can be told from its neighbours.
        if (i % 250 == 0) index.entity({.id = ids.back(), .line_start = i});
    }
    ids.push_back("e:0000");
    StatementCounter counter(index.conn());
    const auto found = QM_ASSERT_OK(entities_by_ids(index.conn(), ids));
    // The count is read before the single lookup further down, which would run on the same
    // connection. The 1002 entries split into 500, 500 and 2.
    EXPECT_EQ(counter.count(), 3);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found.at("e:1000").source_line_start, 1000);
    EXPECT_EQ(found.at("e:0250"), QM_ASSERT_OK(entity_by_id(index.conn(), "e:0250")).value());
    EXPECT_TRUE(QM_ASSERT_OK(entities_by_ids(index.conn(), {})).empty());
}

TEST(EntityLookupsTest, ReferencesResolveAsSeiOrAsId) {
    const std::string alive = "quillmark:eid:0123456789abcdef0123456789abcdef";
    const std::string orphaned = "quillmark:eid:ffffffffffffffffffffffffffffffff";
    const std::string unbound = "quillmark:eid:00000000000000000000000000000000";
    const std::string gone = "quillmark:eid:11111111111111111111111111111111";
    QueryIndex index;
    index.entity({.id = "p:function:f"}).entity({.id = "p:function:g"}).entity({.id = " " + alive});
    // Four kinds of binding: a live one, an orphaned one whose entity still has a row, a live one
    // without an entity, and a live one whose entity has no row. Only the first may resolve.
    index.binding(alive, "p:function:f", "alive")
        .binding(orphaned, "p:function:g", "orphaned")
        .binding(unbound, std::nullopt, "alive")
        .binding(gone, "p:function:removed", "alive");
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {alive, "p:function:f"},
        {orphaned, std::nullopt},
        {unbound, std::nullopt},
        {gone, std::nullopt},
        {"quillmark:eid:", std::nullopt},
        {" " + alive, " " + alive}, // not trimmed: an entity id
        {"p:function:g", "p:function:g"},
        {"p:function:none", std::nullopt},
    };
    for (const auto& [reference, id] : cases) {
        const auto found = QM_ASSERT_OK(resolve_entity_or_sei(index.conn(), reference));
        EXPECT_EQ(found ? std::optional<std::string>(found->id) : std::nullopt, id) << reference;
    }
}

TEST(EntityLookupsTest, AncestorChainFollowsParentsNearestFirst) {
    QueryIndex index;
    index.entity({.id = "m"}).entity({.id = "c", .parent = "m"}).entity({.id = "f", .parent = "c"});
    index.entity({.id = "x"}).entity({.id = "orphan", .parent = "x"});
    // Enforcement is switched off first so that x can name a parent without a row. loop1 and loop2
    // are each other's parent.
    index.sql("PRAGMA foreign_keys = OFF; UPDATE entities SET parent_id = 'gone' WHERE id = 'x';"
              "INSERT INTO entities (id, plugin_id, kind, name, short_name, parent_id, properties, created_at, "
              "updated_at) VALUES ('loop1', 't', 'k', 'n', 'n', 'loop2', '{}', '', ''), "
              "('loop2', 't', 'k', 'n', 'n', 'loop1', '{}', '', '');");
    EXPECT_EQ(ids_of(QM_ASSERT_OK(entity_ancestor_chain(index.conn(), "f"))), (std::vector<std::string>{"c", "m"}));
    // A root and an unknown id both give an empty chain, so a caller cannot tell them apart by
    // this result.
    EXPECT_TRUE(QM_ASSERT_OK(entity_ancestor_chain(index.conn(), "m")).empty());
    EXPECT_TRUE(QM_ASSERT_OK(entity_ancestor_chain(index.conn(), "unknown")).empty());
    // The chain stops quietly at x, whose own parent is missing.
    EXPECT_EQ(ids_of(QM_ASSERT_OK(entity_ancestor_chain(index.conn(), "orphan"))), (std::vector<std::string>{"x"}));
    // A cycle ends at 64 entries instead of running on. Visited ids are not dropped, so even
    // places hold loop2 and odd places loop1, the starting entity, up to place 63.
    const auto cycle = ids_of(QM_ASSERT_OK(entity_ancestor_chain(index.conn(), "loop1")));
    ASSERT_EQ(cycle.size(), 64u);
    EXPECT_EQ(cycle[0], "loop2");
    EXPECT_EQ(cycle[1], "loop1");
    EXPECT_EQ(cycle[63], "loop1");
}

TEST(EntityLookupsTest, CountsRowsOfTheIndex) {
    QueryIndex index;
    EXPECT_EQ(QM_ASSERT_OK(count_entities(index.conn())), 0);
    index.entity({.id = "a"}).entity({.id = "s1", .kind = "subsystem"}).entity({.id = "s2", .kind = "subsystem"});
    index.edge({.kind = "calls", .from = "a", .to = "s1"});
    // Subsystems are entities too, so they count in the 3 as well as in the 2.
    EXPECT_EQ(QM_ASSERT_OK(count_entities(index.conn())), 3);
    EXPECT_EQ(QM_ASSERT_OK(count_edges(index.conn())), 1);
    EXPECT_EQ(QM_ASSERT_OK(count_subsystems(index.conn())), 2);
}

} // namespace
} // namespace quillmark::storage::query
