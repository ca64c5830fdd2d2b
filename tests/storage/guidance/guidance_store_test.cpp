// Guidance sheet rows: the id rule, create and upsert, list order, damaged rows, delete.

#include <gtest/gtest.h>

#include "storage/guidance/guidance_store.h"
#include "storage/sqlite/errors.h"
#include "storage/support/guidance_index.h"
#include "storage/support/index_fixture.h"

namespace quillmark::storage::guidance {
namespace {

using Index = storage::testing::GuidanceIndex;

// Guidance sheets are rows of the entities table, told apart by their kind, and the tests drive
// the store's create, upsert, get, list and delete against a fresh index each. Raw SQL is used
// where the store's own calls would hide the point: to read the exact stored text, to set an old
// timestamp or to plant a damaged row. This helper makes a sheet whose name and short name are
// both the part of the id after the prefix.
NewGuidanceSheet sheet(std::string id, base::Json properties = base::Json::object()) {
    // Taken before the id is moved from on the next line. The id must be at least as long as the
    // prefix, or substr throws.
    std::string name = id.substr(kGuidanceIdPrefix.size());
    return {std::move(id), name, name, std::move(properties)};
}

// A missing or different error yields a marked text instead of a null dereference, so the failing
// comparison shows what came back.
std::string invalid_text(const base::Error& error) {
    const auto* e = find_storage_error(error);
    if (e == nullptr || !e->is<StorageError::InvalidQuery>()) return "not InvalidQuery: " + error.joined();
    return e->get<StorageError::InvalidQuery>()->text;
}

TEST(GuidanceStore, IdRule) {
    struct Case {
        std::string id;
        std::string refusal; // empty: accepted
    };
    // The name part must be non-empty and made of ASCII letters, digits, dot, dash and underscore;
    // upper case is allowed. An id with another prefix is refused because the same table holds
    // other entities, and a write under such an id would land on one of them.
    const std::vector<Case> cases = {
        {"core:guidance:Auth.Rules-v2_x", ""},
        {"core:guidance:", "guidance sheet id 'core:guidance:' is missing the guidance name after `core:guidance:`"},
        {"core:guidance:a b", "guidance sheet id 'core:guidance:a b' contains invalid characters; guidance names may "
                              "only contain ASCII letters, numbers, '.', '-', and '_'"},
        {"core:file:x", "guidance sheet id 'core:file:x' is not a guidance id (must start with `core:guidance:`); "
                        "refusing to write — this would corrupt the entity it names"},
        {"core:guidance:caf\xc3\xa9", "guidance sheet id 'core:guidance:caf\xc3\xa9' contains invalid characters; "
                                      "guidance names may only contain ASCII letters, numbers, '.', '-', and '_'"},
    };
    for (const auto& c : cases) {
        auto outcome = validate_guidance_id(c.id);
        if (c.refusal.empty()) {
            EXPECT_TRUE(outcome.ok()) << c.id;
            continue;
        }
        ASSERT_FALSE(outcome.ok()) << c.id;
        EXPECT_EQ(invalid_text(outcome.error()), c.refusal);
        // The same text reaches the user with the error kind in front of it.
        EXPECT_EQ(outcome.error().message(), "invalid query: " + c.refusal);
    }
}

TEST(GuidanceStore, CreateRefusesAnExistingIdAndKeepsTheFirstRow) {
    Index index;
    QM_ASSERT_OK(create_guidance_sheet(index.conn, sheet("core:guidance:a", {{"content", "first"}})));
    // The second create must fail rather than overwrite; replacing a sheet is the job of upsert.
    auto again = create_guidance_sheet(index.conn, sheet("core:guidance:a", {{"content", "second"}}));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(invalid_text(again.error()), "guidance sheet 'core:guidance:a' already exists; use edit to modify it");
    // The refusal alone does not prove that the row was spared, so it is read back.
    auto stored = QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->properties["content"], "first");
}

TEST(GuidanceStore, StoredPropertiesAreCompactWithSortedKeys) {
    Index index;
    // Keys are listed out of order so that the stored text can show the sorting.
    base::Json properties = {{"scope_level", "module"}, {"content", "x"}, {"match_rules", base::Json::array()}};
    QM_ASSERT_OK(create_guidance_sheet(index.conn, sheet("core:guidance:a", properties)));
    // Reads the column itself, since a parsed object would hide spacing and key order.
    auto text = QM_ASSERT_OK(index.conn.query_text("SELECT properties FROM entities WHERE id = 'core:guidance:a'"));
    EXPECT_EQ(text, R"({"content":"x","match_rules":[],"scope_level":"module"})");
    auto stored = QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    EXPECT_EQ(stored->scope_level, "module");
    // The rank is derived from scope_level on reading; the caller did not supply it.
    EXPECT_EQ(stored->scope_rank, 4);
    EXPECT_EQ(QM_ASSERT_OK(index.conn.query_text("SELECT plugin_id || '/' || kind FROM entities")), "core/guidance");
}

TEST(GuidanceStore, UpsertReplacesAndKeepsCreatedAt) {
    Index index;
    QM_ASSERT_OK(create_guidance_sheet(index.conn, sheet("core:guidance:a", {{"content", "first"}})));
    // Written a moment "earlier", so that the upsert's own instant is later whatever the clock says.
    QM_ASSERT_OK(index.conn.execute_batch(
        "UPDATE entities SET updated_at = '2000-01-01T00:00:00.000Z' WHERE id = 'core:guidance:a'"));
    // Read after the timestamp was moved back, so this copy holds the old updated_at to compare
    // with.
    auto before = QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    // Changes the name, short name and properties together, so that each one is seen to be
    // replaced.
    QM_ASSERT_OK(upsert_guidance_sheet(index.conn, {"core:guidance:a", "A.b", "b", {{"content", "second"}}}));
    auto after = QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:a"));
    EXPECT_EQ(after->created_at, before->created_at);
    EXPECT_GT(after->updated_at, before->updated_at);
    EXPECT_EQ(after->name, "A.b");
    EXPECT_EQ(after->short_name, "b");
    EXPECT_EQ(after->properties["content"], "second");
}

TEST(GuidanceStore, UpsertLeavesAnEntityOfAnotherKindAlone) {
    Index index;
    // A function entity that happens to have an id in guidance form.
    storage::testing::insert_entity(index.conn, {"core:guidance:f", "f", "f"});
    // The upsert reports success although it writes nothing, so a caller cannot learn from the
    // result alone that the id belongs to another kind.
    QM_ASSERT_OK(upsert_guidance_sheet(index.conn, sheet("core:guidance:f", {{"content", "x"}})));
    EXPECT_EQ(QM_ASSERT_OK(index.conn.query_text("SELECT kind || properties FROM entities")), "function{}");
    // Reading and deleting also look at the kind: the row is neither returned as a sheet nor
    // removed, and the count below confirms it.
    EXPECT_FALSE(QM_ASSERT_OK(get_guidance_sheet(index.conn, "core:guidance:f")));
    EXPECT_FALSE(QM_ASSERT_OK(delete_guidance_sheet(index.conn, "core:guidance:f")));
    EXPECT_EQ(QM_ASSERT_OK(index.conn.query_int64("SELECT count(*) FROM entities")), 1);
}

TEST(GuidanceStore, ListOrderByRankThenAuthoredAtThenId) {
    Index index;
    // The rows are inserted in an order unlike the expected one, so insertion order cannot pass by
    // chance. The two sheets that share an authoring time go in as m-b, then m-a, and must come
    // out by id.
    const std::vector<std::pair<std::string, base::Json>> rows = {
        {"core:guidance:none", {{"scope_level", "galaxy"}}},
        {"core:guidance:fn", {{"scope_level", "function"}}},
        {"core:guidance:m-late", {{"scope_level", "module"}, {"authored_at", "2026-03-01T00:00:00.000Z"}}},
        {"core:guidance:m-b", {{"scope_level", "module"}, {"authored_at", "2026-01-01T00:00:00.000Z"}}},
        {"core:guidance:m-a", {{"scope_level", "module"}, {"authored_at", "2026-01-01T00:00:00.000Z"}}},
        {"core:guidance:m-unauthored", {{"scope_level", "module"}, {"authored_at", 5}}},
        {"core:guidance:proj", {{"scope_level", "project"}}},
    };
    for (const auto& [id, properties] : rows) QM_ASSERT_OK(create_guidance_sheet(index.conn, sheet(id, properties)));
    std::vector<std::string> ids;
    for (const auto& s : QM_ASSERT_OK(list_guidance_sheets(index.conn))) ids.push_back(s.id);
    // Project comes before module and module before function; the unknown level galaxy has no rank
    // and goes last. Among the module sheets, the one whose authored_at is a number counts as
    // having no time and precedes the dated ones.
    EXPECT_EQ(ids, (std::vector<std::string>{"core:guidance:proj", "core:guidance:m-unauthored", "core:guidance:m-a",
                                             "core:guidance:m-b", "core:guidance:m-late", "core:guidance:fn",
                                             "core:guidance:none"}));
}

TEST(GuidanceStore, DamagedPropertiesAreListedUnderRaw) {
    Index index;
    // SQLite's JSON functions take a lone surrogate escape, which the JSON reader refuses.
    QM_ASSERT_OK(index.conn.execute_batch(
        "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) VALUES "
        "('core:guidance:bad', 'core', 'guidance', 'bad', 'bad', '{\"a\":\"\\ud800\"}', 'c', 'u')"));
    auto sheets = QM_ASSERT_OK(list_guidance_sheets(index.conn));
    ASSERT_EQ(sheets.size(), 1u);
    // One unreadable row must not make the whole listing fail. Its original text is kept under
    // _raw, so nothing is lost and the damage stays visible.
    EXPECT_EQ(sheets[0].properties, (base::Json{{"_raw", R"({"a":"\ud800"})"}}));
    // The damaged text offers no scope_level, so there is no rank either.
    EXPECT_FALSE(sheets[0].scope_rank);
}

TEST(GuidanceStore, DeleteRemovesTheSheetWithItsTags) {
    Index index;
    QM_ASSERT_OK(create_guidance_sheet(index.conn, sheet("core:guidance:a")));
    QM_ASSERT_OK(index.conn.execute_batch(
        "INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES ('core:guidance:a', 'core', 't')"));
    // The result tells whether a sheet was removed. Deleting the same id again is not an error and
    // simply gives false.
    EXPECT_TRUE(QM_ASSERT_OK(delete_guidance_sheet(index.conn, "core:guidance:a")));
    EXPECT_FALSE(QM_ASSERT_OK(delete_guidance_sheet(index.conn, "core:guidance:a")));
    // A tag left behind would attach itself to a later sheet created under the same id.
    EXPECT_EQ(QM_ASSERT_OK(index.conn.query_int64("SELECT count(*) FROM entity_tags")), 0);
}

} // namespace
} // namespace quillmark::storage::guidance
