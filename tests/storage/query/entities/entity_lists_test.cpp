// Capped entity lists by tag, kind, taint facts and churn; the tag and kind vocabularies; the
// prefix scan over qualified names.
#include <gtest/gtest.h>

#include <algorithm>

#include "storage/sei/sei_reads.h"
#include "storage/query/entities/entity_lists.h"
#include "storage/query/entities/entity_prefix.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Checks the capped entity lists and the scan by qualified-name prefix. Each list returns its
// items with a truncated flag that tells whether more rows match than the limit let through. Many
// tests run the same query with and without paths, since both forms must select the same rows in
// the same order. The expected orders are byte orders of the ids, except for churn, which ranks by
// count first.
std::vector<std::string> key_ids(const Capped<EntityKey>& list) {
    std::vector<std::string> out;
    for (const auto& key : list.items) out.push_back(key.id);
    return out;
}

TEST(EntityListsTest, BlankFiltersAreRefusedBeforeAnySql) {
    QueryIndex index;
    StatementCounter counter(index.conn());
    // Both forms of each query have to refuse, so the loop runs them with bare keys and with
    // paths.
    for (const bool paths : {false, true}) {
        const auto by_kind = entity_keys_of_kind(index.conn(), "   ", 5, paths);
        ASSERT_FALSE(by_kind.ok());
        EXPECT_EQ(by_kind.error().message(), "invalid query: kind filter must not be blank");
        // A tab and a no-break space: blank covers Unicode white space, not only ASCII.
        const auto by_tag = entity_keys_with_tag(index.conn(), "\t\u00a0", 5, paths);
        ASSERT_FALSE(by_tag.ok());
        EXPECT_EQ(by_tag.error().message(), "invalid query: tag must not be blank");
        EXPECT_TRUE(find_storage_error(by_tag.error())->is<StorageError::InvalidQuery>());
    }
    // The counter has been alive over all the calls, so zero means that the filters were checked
    // before any statement ran.
    EXPECT_EQ(counter.count(), 0);
}

TEST(EntityListsTest, ListsStopAtTheLimitAndTellWhetherMoreExist) {
    QueryIndex index;
    index.entities({{.id = "c", .kind = "class"}, {.id = "b", .kind = "class"}, {.id = "a", .kind = "class"},
                    {.id = "f", .kind = "function"}});
    struct Case {
        std::size_t limit;
        std::vector<std::string> ids;
        bool truncated;
    };
    // Three matches and a limit of three is complete, not truncated. Zero returns no keys but
    // still reports that some exist. SIZE_MAX is the edge case for looking one row past the limit,
    // since adding one to it would wrap to zero.
    const std::vector<Case> cases = {
        {0, {}, true}, {2, {"a", "b"}, true}, {3, {"a", "b", "c"}, false}, {SIZE_MAX, {"a", "b", "c"}, false}};
    for (const auto& c : cases) {
        for (const bool paths : {false, true}) {
            const auto list = QM_ASSERT_OK(entity_keys_of_kind(index.conn(), "class", c.limit, paths));
            EXPECT_EQ(key_ids(list), c.ids) << c.limit;
            EXPECT_EQ(list.truncated, c.truncated) << c.limit;
        }
    }
    // With no matching row even a limit of zero cuts nothing off.
    const auto none = QM_ASSERT_OK(entity_keys_of_kind(index.conn(), "module", 0, false));
    EXPECT_FALSE(none.truncated);
}

TEST(EntityListsTest, TheRowPastTheLimitIsNotDecoded) {
    QueryIndex index;
    index.entities({{.id = "a", .kind = "class"}, {.id = "b", .kind = "class"}});
    index.sql("UPDATE entities SET source_file_path = x'ff' WHERE id = 'b'"); // a BLOB, not a text
    // The row of b only proves that more exist; its unreadable path must not spoil the answer.
    const auto first = QM_ASSERT_OK(entity_keys_of_kind(index.conn(), "class", 1, true));
    EXPECT_EQ(key_ids(first), std::vector<std::string>{"a"});
    EXPECT_TRUE(first.truncated);
    // With a limit of two b is part of the result, so the whole call fails and no partial list is
    // returned.
    EXPECT_FALSE(entity_keys_of_kind(index.conn(), "class", 2, true).ok());
}

TEST(EntityListsTest, TaggedEntitiesAreListedOnceWhateverPlugInsTaggedThem) {
    QueryIndex index;
    index.entities({{.id = "a"}, {.id = "b"}, {.id = "c"}});
    // The arguments are the entity, the plug-in and the tag. b holds "hot" from two plug-ins, so a
    // plain read of the tag rows would list it twice.
    index.tag("b", "p1", "hot").tag("b", "p2", "hot").tag("a", "p1", "hot").tag("c", "p1", "cold");
    for (const bool paths : {false, true}) {
        const auto list = QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "hot", 10, paths));
        EXPECT_EQ(key_ids(list), (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(list.truncated);
    }
    EXPECT_EQ(QM_ASSERT_OK(tags_of_entity(index.conn(), "b")), std::vector<std::string>{"hot"});
    EXPECT_EQ(QM_ASSERT_OK(all_tags(index.conn())), (std::vector<std::string>{"cold", "hot"}));
}

TEST(EntityListsTest, TagsAndSeisOfManyEntitiesComeInOneQueryPerChunk) {
    QueryIndex index;
    std::vector<std::string> ids;
    // One id more than fits in a chunk, so each of the two reads below needs two queries.
    for (int i = 0; i < 501; ++i) {
        ids.push_back("e" + std::to_string(i));
        index.entity({.id = ids.back()});
    }
    // The tagged and bound entities are the first and the last id, so results from both chunks
    // have to be merged. e0 carries "b" twice, to be reported once.
    index.tag("e0", "p2", "b").tag("e0", "p1", "b").tag("e0", "p1", "a").tag("e500", "p1", "z");
    index.binding("quillmark:eid:1", "e0", "alive").binding("quillmark:eid:2", "e500", "alive");
    // Only alive bindings are returned, so e7 must be missing from the map.
    index.binding("quillmark:eid:3", "e7", "orphaned");
    StatementCounter counter(index.conn());
    const auto tags = QM_ASSERT_OK(tags_of_entities(index.conn(), ids));
    const auto seis = QM_ASSERT_OK(sei::alive_seis_for_locators(index.conn(), ids));
    EXPECT_EQ(counter.count(), 4);
    // Entities without tags have no entry at all, so a caller has to treat a missing key as no
    // tags.
    EXPECT_EQ(tags, (std::unordered_map<std::string, std::vector<std::string>>{{"e0", {"a", "b"}}, {"e500", {"z"}}}));
    EXPECT_EQ(seis, (std::unordered_map<std::string, std::string>{{"e0", "quillmark:eid:1"}, {"e500", "quillmark:eid:2"}}));
}

TEST(EntityListsTest, TaintFactsAndKindsVocabulary) {
    QueryIndex index;
    index.entities({{.id = "b", .kind = "module"}, {.id = "a"}, {.id = "c", .kind = "Class"}});
    index.taint_fact("b").taint_fact("a");
    for (const bool paths : {false, true}) {
        const auto facts = QM_ASSERT_OK(entity_keys_with_taint_facts(index.conn(), 5, paths));
        EXPECT_EQ(key_ids(facts), (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(facts.truncated);
        // Two entities have facts, so a limit of one must report the cut in both forms.
        EXPECT_TRUE(QM_ASSERT_OK(entity_keys_with_taint_facts(index.conn(), 1, paths)).truncated);
    }
    // Kinds sort by bytes and keep their case, so "Class" comes before the lower-case ones.
    // "function" is the kind of a, which was written without one.
    EXPECT_EQ(QM_ASSERT_OK(distinct_entity_kinds(index.conn())),
              (std::vector<std::string>{"Class", "function", "module"}));
}

TEST(EntityListsTest, ChurnRanksHighestFirstAndEqualCountsById) {
    QueryIndex index;
    index.entities({{.id = "b", .properties = R"({"git_churn_count":7})"},
                    {.id = "a", .properties = R"({"git_churn_count":7})"},
                    {.id = "c", .properties = R"({"git_churn_count":9})"},
                    {.id = "d"}});
    // d has no churn count and is left out instead of ranking as zero. a and b both have 7, so
    // their ids decide.
    const auto ranked = QM_ASSERT_OK(top_churn_entity_keys(index.conn(), 10, false));
    ASSERT_EQ(ranked.items.size(), 3u);
    EXPECT_EQ(ranked.items[0].first.id, "c");
    EXPECT_EQ(ranked.items[0].second, 9);
    EXPECT_EQ(ranked.items[1].first.id, "a");
    EXPECT_EQ(ranked.items[2].first.id, "b");
    EXPECT_FALSE(ranked.truncated);

    // 1.5 is below every other count, so this row ranks fourth.
    index.entity({.id = "e", .properties = R"({"git_churn_count":1.5})"});
    EXPECT_TRUE(QM_ASSERT_OK(top_churn_entity_keys(index.conn(), 3, false)).truncated); // the REAL row is past the limit
    // A limit of four has to decode the REAL count, and the call fails instead of rounding it.
    const auto failed = top_churn_entity_keys(index.conn(), 4, false);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "sqlite error: invalid column type REAL at index 2, name git_churn_count");
}

// With the paths the keys are the same rows, in the same order, each with its path.
TEST(EntityListsTest, KeysWithPathsAreTheSameRowsAsTheBareKeys) {
    QueryIndex index;
    index.entities({{.id = "c", .kind = "class", .path = "src/c.py", .properties = R"({"git_churn_count":2})"},
                    {.id = "a", .kind = "class", .properties = R"({"git_churn_count":5})"},
                    {.id = "b", .kind = "class", .path = "src/b.py"}});
    index.tag("c", "p1", "t").tag("b", "p1", "t").tag("a", "p1", "t");
    index.taint_fact("c").taint_fact("a");
    const std::vector<std::string> all = {"a", "b", "c"};
    // Two limits below the three rows and one above them, so both values of the flag are covered.
    for (const std::size_t limit : {std::size_t{1}, std::size_t{2}, std::size_t{10}}) {
        // The end is held to the size of the list; a limit of ten would otherwise move the
        // iterator past it.
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(std::min(limit, all.size()));
        const std::vector<std::string> cut(all.begin(), end);
        for (const bool paths : {false, true}) {
            const auto tagged = QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", limit, paths));
            EXPECT_EQ(key_ids(tagged), cut);
            EXPECT_EQ(tagged.truncated, limit < all.size());
            const auto kinds = QM_ASSERT_OK(entity_keys_of_kind(index.conn(), "class", limit, paths));
            EXPECT_EQ(key_ids(kinds), cut);
            EXPECT_EQ(kinds.truncated, limit < all.size());
        }
    }
    // Only a and c have a count. With a limit of one, a leads with 5 and c makes the list
    // truncated.
    const auto churn = QM_ASSERT_OK(top_churn_entity_keys(index.conn(), 1, true));
    ASSERT_EQ(churn.items.size(), 1u);
    EXPECT_EQ(churn.items[0].first, (EntityKey{"a", std::nullopt}));
    EXPECT_EQ(churn.items[0].second, 5);
    EXPECT_TRUE(churn.truncated);
    const auto with_paths = QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", 10, true));
    EXPECT_EQ(with_paths.items[1], (EntityKey{"b", "src/b.py"}));
    // An entity without a path gives an absent one and is not dropped from the list.
    EXPECT_EQ(with_paths.items[0], (EntityKey{"a", std::nullopt}));
    // The same row read without paths leaves the path absent, although b has one stored.
    EXPECT_EQ(QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", 10, false)).items[1], (EntityKey{"b", std::nullopt}));
    const auto facts = QM_ASSERT_OK(entity_keys_with_taint_facts(index.conn(), 10, true));
    EXPECT_EQ(facts.items, (std::vector<EntityKey>{{"a", std::nullopt}, {"c", "src/c.py"}}));
}

// The bare tag keys come from the tag table alone; the entity-side read (the keys with paths)
// is the oracle: one key per holder however many plug-ins tag it, byte order of the ids, the
// same cut.
TEST(EntityListsTest, TagKeysFromTheTagTableMatchTheEntityRead) {
    QueryIndex index;
    // The ids separate byte order from other orders: "B" comes before "a.b" and "b", and the
    // two-byte character comes after "z".
    index.entities({{.id = "b"}, {.id = "B"}, {.id = "a.b"}, {.id = "a"}, {.id = "\xc3\xa9"}, {.id = "z"}});
    index.tag("b", "p1", "t").tag("b", "p2", "t").tag("B", "p1", "t").tag("\xc3\xa9", "p1", "t");
    // a has only another tag and must not appear, while the second tag of z must not list z twice.
    index.tag("a.b", "p2", "t").tag("a", "p1", "other").tag("z", "p1", "t").tag("z", "p1", "u");
    // Five entities hold "t", so the limits run from a cut through the exact size to one beyond
    // it.
    for (std::size_t limit = 1; limit <= 6; ++limit) {
        const auto keys = QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", limit, false));
        const auto whole = QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", limit, true));
        EXPECT_EQ(key_ids(keys), key_ids(whole)) << limit;
        EXPECT_EQ(keys.truncated, whole.truncated) << limit;
    }
    // Deleting an entity takes its tags with it, so no key outlives its row.
    index.sql("DELETE FROM entities WHERE id = 'b';");
    EXPECT_EQ(key_ids(QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", 10, false))),
              key_ids(QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", 10, true))));
    // The comparison above would also hold if both forms were wrong in the same way, so the ids
    // are spelled out here.
    EXPECT_EQ(key_ids(QM_ASSERT_OK(entity_keys_with_tag(index.conn(), "t", 10, false))),
              (std::vector<std::string>{"B", "a.b", "z", "\xc3\xa9"}));
}

TEST(EntityPrefixTest, QualifiedNamesMatchThePrefixOrLieUnderIt) {
    QueryIndex index;
    index.sql("PRAGMA foreign_keys = OFF;");
    // The qualified name is what follows the second ":". It must equal a.b or go on with ".";
    // a.bc, a.b-c, a.b:x and a.b/c go on with something else. "p:function" and the bare "a.b" have
    // no second colon, and "p:k:x:a.b" has the name x:a.b.
    for (const char* id : {"p:function:a.b", "p:function:a.b.c", "p:function:a.bc", "p:function:a.b-c", "p:function",
                           "p:function:a.b:x", "q:class:a.b", "q:class:a.b.z", "p:functionx:a.b", "a.b", "p:k:x:a.b",
                           "p:function:a", "r:k:a.b/c", "p::a.b"})
        index.entity({.id = id});
    const auto all = QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), "a.b", 100));
    // The order is that of the whole id, not of the name: "p::a.b" leads because ":" sorts before
    // letters.
    EXPECT_EQ(all.items, (std::vector<std::string>{"p::a.b", "p:function:a.b", "p:function:a.b.c",
                                                   "p:functionx:a.b", "q:class:a.b", "q:class:a.b.z"}));
    EXPECT_FALSE(all.truncated);

    const auto two = QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), "a.b", 2));
    EXPECT_EQ(two.items, (std::vector<std::string>{"p::a.b", "p:function:a.b"}));
    EXPECT_TRUE(two.truncated);
    // Exactly six ids match, so a limit of six is complete.
    const auto six = QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), "a.b", 6));
    EXPECT_FALSE(six.truncated);
    const auto zero = QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), "a.b", 0));
    EXPECT_TRUE(zero.items.empty());
    EXPECT_TRUE(zero.truncated);
    // A qualified name may itself contain ":", since only the first two colons split the id.
    EXPECT_EQ(QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), "x:a", 10)).items,
              std::vector<std::string>{"p:k:x:a.b"});
    EXPECT_TRUE(QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), "zzz", 10)).items.empty());
}

// Every id read for a prefix against the plain definition applied to every id in order: the
// qualified name (after the second ':') is the prefix, or the prefix, '.', and more.
TEST(EntityPrefixTest, TheBoundedRangesMatchAFullScanOfTheIds) {
    // The ids crowd the edges of the ranges. In byte order "-" comes right before "." and "/"
    // right after it, so pkg1-x and pkg1/x enclose the names under pkg1. pkg10 and pkg19 share the
    // prefix but go on with a digit.
    const std::vector<std::string> ids = {"p:m:pkg1",     "p:m:pkg1.mod0", "p:m:pkg1.mod0.f", "p:m:pkg10",
                                          "p:m:pkg10.mod0", "p:m:pkg1-x",  "p:m:pkg1\x01",    "p:m:pkg1.",
                                          "p:m:pkg1/x",   "p:m:pkg2",      "q:f:pkg1.a",       "q:f:pkg19.a",
                                          "q:f:pkg1..b",  "p:m:pk",        "r:x:pkg1.\xc3\xa9"};
    QueryIndex index;
    index.sql("PRAGMA foreign_keys = OFF;");
    for (const auto& id : ids) index.entity({.id = id});
    // std::string compares bytes as unsigned values, so the id with bytes above 0x7f sorts last
    // among its neighbors, as it does in SQLite's default text order.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (const std::string prefix : {"pkg1", "pkg1.mod0", "pkg10", "pkg", "pkg1.", ""}) {
        std::vector<std::string> expected;
        for (const auto& id : sorted) {
            // The inner find gives the first colon and the outer one the second. Each id in the
            // list has both; without a second colon the sum would wrap to zero and the whole id
            // would pass for the name.
            const std::string_view name = std::string_view(id).substr(id.find(':', id.find(':') + 1) + 1);
            // The first comparison proves that the name is at least as long as the prefix, and the
            // size check comes before the index, so the character read always exists. For pkg1 the
            // name pkg10 fails here, because "0" is not ".".
            if (name.substr(0, prefix.size()) == prefix && (name.size() == prefix.size() || name[prefix.size()] == '.'))
                expected.push_back(id);
        }
        // Runs from zero to one past the number of matches, so each possible cut, the exact size
        // and a spare limit are all tried. A prefix without matches, such as pkg, is never
        // truncated, not even at zero.
        for (std::size_t limit = 0; limit <= expected.size() + 1; ++limit) {
            const auto got = QM_ASSERT_OK(entity_ids_with_prefix(index.conn(), prefix, limit));
            const std::size_t kept = std::min(limit, expected.size());
            EXPECT_EQ(got.items, std::vector<std::string>(expected.begin(), expected.begin() + kept)) << prefix << limit;
            EXPECT_EQ(got.truncated, limit < expected.size()) << prefix << limit;
        }
    }
}

} // namespace
} // namespace quillmark::storage::query
