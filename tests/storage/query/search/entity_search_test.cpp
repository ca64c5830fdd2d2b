// The entity search (full-text hits merged with substring hits, paged) and the callee-name
// lookup of unresolved call sites.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "storage/query/search/entity_search.h"
#include "storage/support/statement_texts.h"
#include "storage/support/query_fixture.h"

namespace quillmark::storage::query {
namespace {

using namespace storage::testing;

// Returns only the ids, in result order, and treats an error as a test failure; searches expected
// to fail go through refusal() or call search_entities directly.
std::vector<std::string> search(QueryIndex& index, const std::string& pattern, std::size_t limit = 20,
                                std::size_t cursor = 0, std::optional<std::string> kind = std::nullopt) {
    return ids_of(QM_ASSERT_OK(search_entities(index.conn(), pattern, limit, cursor, kind)));
}

// Gives the error text, or "accepted" when the search ran, so one string comparison covers both
// outcomes.
std::string refusal(QueryIndex& index, const std::string& pattern, std::size_t cursor,
                    std::optional<std::string> kind = std::nullopt) {
    const auto result = search_entities(index.conn(), pattern, 10, cursor, kind);
    if (result.ok()) return "accepted";
    return result.error().message();
}

TEST(EntitySearchTest, RefusesBlankPatternsBlankKindsAndDeepCursors) {
    QueryIndex index;
    index.entity({.id = "x"});
    // Created after the insert, so that only statements issued by the searches are counted.
    StatementCounter counter(index.conn());
    EXPECT_EQ(refusal(index, "  ", 0), "invalid query: entity search pattern must not be blank");
    EXPECT_EQ(refusal(index, "x", 0, ""), "invalid query: entity search kind filter must not be blank");
    EXPECT_EQ(refusal(index, "x", 100001),
              "invalid query: entity search cursor offset 100001 exceeds the maximum of 100000");
    // All three refusals come before any statement runs. The check has to precede the accepted
    // search below, which does read the index.
    EXPECT_EQ(counter.count(), 0);
    // The maximum itself is still allowed; 100001 is the first offset refused.
    EXPECT_EQ(refusal(index, "x", 100000), "accepted");
}

TEST(EntitySearchTest, PunctuatedPatternsRunOnlyTheSubstringQuery) {
    QueryIndex index;
    // The last two ids are near misses: a dot read as a one-character wildcard would match
    // foo_bar, and one that was ignored would match foobar.
    index.entities({{.id = "p:function:foo.bar"}, {.id = "p:function:foo_bar"}, {.id = "p:function:foobar"}});
    StatementTexts texts(index.conn());
    EXPECT_EQ(search(index, "foo.bar"), std::vector<std::string>{"p:function:foo.bar"});
    EXPECT_EQ(texts.containing(kFullTextQuery), 0);
    EXPECT_EQ(texts.containing(kSubstringRead), 1);
}

TEST(EntitySearchTest, AHitOfBothQueriesIsListedOnceAtItsFullTextPosition) {
    QueryIndex index;
    index.entities({
        {.id = "z1", .name = "foo bar"},                                   // both queries
        {.id = "m1", .name = "bar and foo"},                               // full text only
        {.id = "a1", .name = "other", .summary = R"({"note":"foo bar"})"}, // substring only
    });
    StatementTexts texts(index.conn());
    // Full-text hits come first and hits of the substring query alone follow, so a1 is last
    // although its id sorts first. z1 matches both ways and keeps its full-text place.
    EXPECT_EQ(search(index, "foo bar"), (std::vector<std::string>{"z1", "m1", "a1"}));
    EXPECT_EQ(texts.containing(kFullTextQuery), 1);
    EXPECT_EQ(texts.containing(kSubstringRead), 1);
    // The cursor counts positions in the merged list z1, m1, a1: offset 1 starts at m1, offset 2
    // reaches the substring part, and offset 3 is past the end, which gives an empty page and not
    // an error.
    EXPECT_EQ(search(index, "foo bar", 1, 1), std::vector<std::string>{"m1"});
    EXPECT_EQ(search(index, "foo bar", 5, 2), std::vector<std::string>{"a1"});
    EXPECT_TRUE(search(index, "foo bar", 5, 3).empty());
}

TEST(EntitySearchTest, WildcardsInThePatternMatchLiterally) {
    QueryIndex index;
    index.entities({{.id = "a", .name = "50% off"}, {.id = "b", .name = "500 items"}, {.id = "c", .name = "get_x"},
                    {.id = "d", .name = "getax"}});
    // In an unescaped LIKE, "50%" would also match "500 items", and the underscore of "t_x" would
    // match the "tax" in "getax".
    EXPECT_EQ(search(index, "50%"), std::vector<std::string>{"a"});
    EXPECT_EQ(search(index, "t_x"), std::vector<std::string>{"c"});
}

TEST(EntitySearchTest, WhatTheSubstringQueryLooksAt) {
    QueryIndex index;
    index.entities({
        {.id = "p:function:needle_in_id", .name = "n1"},
        {.id = "e2", .name = "a needle here"},
        {.id = "e3", .name = "n3", .short_name = "NEEDLEs"},
        {.id = "e4", .name = "n4", .summary = R"({"text":"needle"})"},
        {.id = "e5", .name = "n5", .properties = R"({"docstring":"the needle"})"},
        {.id = "e6", .name = "n6", .properties = R"({"docstring":"the needle","briefing_blocked":"secret_present"})"},
        {.id = "e7", .name = "n7", .properties = R"({"other":"needle"})"},
        {.id = "e8", .name = "needle blocked", .properties = R"({"briefing_blocked":"secret_present"})"},
    });
    // "eedl" lies inside a word, so matching whole words cannot find it and the hits come from the
    // substring query. e3 matches despite its capitals. e6 is left out because its docstring is
    // not searched while the entity is blocked, yet e8, also blocked, is found by name. e7 holds
    // the word under a property that is not searched.
    EXPECT_EQ(search(index, "eedl"), (std::vector<std::string>{"e2", "e3", "e4", "e5", "e8", "p:function:needle_in_id"}));
}

TEST(EntitySearchTest, PageSizeKindFilterAndFullTextSyntax) {
    QueryIndex index;
    // Even numbers become functions and odd ones classes, all with the same name, so the id
    // decides the order.
    for (int i = 0; i < 120; ++i) index.entity({.id = fmt::format("e{:03}", i), .kind = i % 2 ? "class" : "function", .name = "widget"});
    // A limit of 0 is raised to 1.
    EXPECT_EQ(search(index, "widget", 0).size(), 1u);
    EXPECT_EQ(search(index, "widget", 500).size(), kSearchMaxPage); // a full page of 100 and the pager's probe row
    // The kind filter applies before the page is cut. Cutting first would take e000, e001 and e002
    // and leave only e001.
    const auto classes = search(index, "widget", 3, 0, "class");
    EXPECT_EQ(classes, (std::vector<std::string>{"e001", "e003", "e005"}));
    // The kind is compared with its case, so "Class" matches nothing; that is an empty result and
    // not a refusal.
    EXPECT_TRUE(search(index, "widget", 3, 0, "Class").empty());
    // NOT is an operator of the full-text syntax and lacks its operands here. The pattern is
    // passed on as syntax, and SQLite's error reaches the caller instead of an empty page.
    const auto operator_only = search_entities(index.conn(), "NOT", 10, 0, std::nullopt);
    ASSERT_FALSE(operator_only.ok());
    EXPECT_TRUE(find_storage_error(operator_only.error())->is<StorageError::Sqlite>());
    EXPECT_EQ(search(index, "widgets", 2), (std::vector<std::string>{"e000", "e001"})); // stemmed
}

TEST(EntitySearchTest, AnSeiPatternResolvesToItsEntityWhateverTheKind) {
    const std::string sei = "quillmark:eid:0123456789abcdef0123456789abcdef";
    QueryIndex index;
    index.entity({.id = "p:function:f"}).binding(sei, "p:function:f", "alive");
    // The surrounding blanks are trimmed, and the "module" filter does not remove the entity that
    // the identifier is bound to.
    EXPECT_EQ(search(index, "  " + sei + " ", 10, 0, "module"), std::vector<std::string>{"p:function:f"});
    // The one hit sits at offset 0, so any later cursor gives an empty page. That holds even for
    // 200000, which an ordinary pattern would have refused as too deep.
    EXPECT_TRUE(search(index, sei, 10, 1).empty());
    EXPECT_TRUE(search(index, sei, 10, 200000).empty());
    EXPECT_TRUE(search(index, "quillmark:eid:00000000000000000000000000000000").empty());
}

TEST(EntitiesByNameTest, EachEntityOnceAcrossSites) {
    QueryIndex index;
    index.entities({{.id = "p:function:m.render", .name = "m.render", .short_name = "render"},
                    {.id = "p:function:w.render", .name = "pkg.Widget.render", .short_name = "Widget.render"},
                    {.id = "p:function:other", .name = "other"}});
    // "self.render" and "render" lead to the same two entities, which must be listed once each.
    // "x." has nothing after its dot and adds none. The w.render entity is found although its name
    // and short name only end in ".render".
    const std::vector<UnresolvedCallSiteRow> sites = {
        {.callee_expr = "self.render"}, {.callee_expr = "render"}, {.callee_expr = "x."}, {.callee_expr = "other"}};
    EXPECT_EQ(ids_of(QM_ASSERT_OK(entities_by_name(index.conn(), sites, 10))),
              (std::vector<std::string>{"p:function:m.render", "p:function:w.render", "p:function:other"}));
    // As in the entity search, a limit of 0 still returns one entity.
    EXPECT_EQ(ids_of(QM_ASSERT_OK(entities_by_name(index.conn(), sites, 0))),
              std::vector<std::string>{"p:function:m.render"});
    StatementCounter counter(index.conn());
    EXPECT_TRUE(QM_ASSERT_OK(entities_by_name(index.conn(), {}, 10)).empty());
    // Without call sites there is nothing to look up, so the function returns before running a
    // statement.
    EXPECT_EQ(counter.count(), 0);
}

} // namespace
} // namespace quillmark::storage::query
