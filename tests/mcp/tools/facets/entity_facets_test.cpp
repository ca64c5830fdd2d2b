// The tag and kind facets and the tag shortcuts over tools/call: scoped pages, the facet echo,
// the honest-empty vocabularies and the refusals of blank keys.
#include "mcp/tools/facets/entity_facets.h"

#include <gtest/gtest.h>

#include <vector>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::facets {
namespace {

using base::Json;

// Keeps the order of the page, so comparing the result checks the sorting as well as the
// selection. A missing member makes at() throw and so fails the test.
std::vector<std::string> ids(const Json& result) {
    std::vector<std::string> out;
    for (const auto& row : result.at("entities")) out.push_back(row.at("id").get<std::string>());
    return out;
}

struct Facets : ::testing::Test, testing::CatalogueIndex {
    Facets() {
        entity("p:function:in.a", "in/a.py");
        entity("p:function:in.b", "in/b.py");
        entity("p:class:out.c", "out/c.py");
        entity("p:module:in", "in/__init__.py");
        tag("p:function:in.a", "test");
        tag("p:function:in.b", "test");
        tag("p:class:out.c", "test");
    }
};

TEST_F(Facets, TestShortcutPagesTheTaggedEntitiesOfTheScope) {
    // The this-> is needed because the variable being declared has the same name as the inherited
    // method and already hides it in its own initialiser.
    const Json envelope = this->envelope("entity_test_list", {{"scope", "in/*.py"}});
    ASSERT_EQ(envelope["ok"], true) << envelope.dump();
    const Json& result = envelope["result"];
    EXPECT_EQ(ids(result), (std::vector<std::string>{"p:function:in.a", "p:function:in.b"}));
    EXPECT_EQ(result["facet"], (Json{{"tag", "test"}}));
    // No paging was asked for, so limit 50 and offset 0 are the defaults. Both matches fit on the
    // page, hence it is not truncated.
    EXPECT_EQ(result["page"], (Json{{"limit", 50}, {"offset", 0}, {"returned", 2}, {"total", 2}, {"truncated", false}}));
    EXPECT_EQ(result["scan_truncated"], false);
    EXPECT_EQ(result["scope_truncated"], false);
    EXPECT_FALSE(result.contains("known_tags"));
    EXPECT_FALSE(result.contains("signal"));
    EXPECT_EQ(result["entities"][0]["tags"], (Json{"test"}));

    // Without a scope the order by id is p:class:out.c, p:function:in.a, p:function:in.b. Offset 1
    // with limit 1 picks the middle one, and as one more follows, the page is truncated.
    const Json whole = this->envelope("find_tests", {{"limit", 1}, {"offset", 1}})["result"];
    EXPECT_EQ(ids(whole), (std::vector<std::string>{"p:function:in.a"})); // after p:class:out.c
    EXPECT_EQ(whole["page"]["truncated"], true);
}

TEST_F(Facets, UnknownTagListsTheTagsTheIndexHolds) {
    const Json result = envelope("entity_tag_list", {{"tag", "nope"}})["result"];
    EXPECT_EQ(result["entities"], Json::array());
    EXPECT_EQ(result["facet"], (Json{{"tag", "nope"}}));
    EXPECT_EQ(result["known_tags"], (Json{"test"}));
    // The reason has two parts: a note that depends on the tool, then a tail that depends on
    // whether the index holds any tags. The scoped call below changes the first part and keeps the
    // second.
    EXPECT_EQ(result["signal"],
              (Json{{"available", false},
                    {"signal", "entity_tags"},
                    {"reason", "no entity carries this categorisation tag in this index; this index does hold other "
                               "categorisation tags \u2014 see known_tags"}}));
    // Present in the index, but not within the scope.
    const Json scoped = envelope("entity_test_list", {{"scope", "nowhere/*.py"}})["result"];
    EXPECT_EQ(scoped["page"]["total"], 0);
    // The vocabulary is taken from the whole index and is not narrowed by the scope, so it can
    // even list the tag that was asked for.
    EXPECT_EQ(scoped["known_tags"], (Json{"test"}));
    EXPECT_EQ(scoped["signal"]["reason"], "no entity is tagged as a test in this index; this index does hold other "
                                          "categorisation tags \u2014 see known_tags");
    // Past the end of a non-empty list: no vocabulary, no signal.
    const Json past = envelope("entity_tag_list", {{"tag", "test"}, {"offset", 9}})["result"];
    // What decides is the total of 3 and not the empty page: the tag does have entities, the
    // offset of 9 merely skips them all.
    EXPECT_EQ(past["page"]["total"], 3);
    EXPECT_FALSE(past.contains("known_tags"));
    EXPECT_FALSE(past.contains("signal"));
    // Blanks are part of the tag.
    EXPECT_EQ(envelope("entity_tag_list", {{"tag", " test"}})["result"]["page"]["total"], 0);
}

TEST(FacetsEmptyIndex, ShortcutsSayNoTagIsPopulated) {
    // An index of its own in place of the Facets fixture, whose tagged entities would bring in the
    // other tail of the reason.
    testing::CatalogueIndex index;
    const std::pair<const char*, const char*> cases[] = {
        {"entity_entry_point_list",
         "no entity is tagged as an entry point in this index (honest-empty, not a guaranteed absence of entry points)"},
        {"entity_http_route_list", "no entity is tagged as an HTTP route in this index"},
        {"entity_data_model_list", "no entity is tagged as a data model in this index"},
        {"entity_test_list", "no entity is tagged as a test in this index"},
        {"entity_deprecation_list", "no entity is tagged as deprecated in this index"},
        {"entity_todo_list", "no entity is tagged with a TODO/FIXME marker in this index"},
        {"entity_tag_list", "no entity carries this categorisation tag in this index"},
    };
    for (const auto& [tool, note] : cases) {
        // The general tool has to be told its tag, while the shortcuts each stand for a fixed one
        // and are called without arguments.
        const Json arguments = std::string(tool) == "entity_tag_list" ? Json{{"tag", "x"}} : Json::object();
        const Json result = index.envelope(tool, arguments)["result"];
        EXPECT_EQ(result["known_tags"], Json::array()) << tool;
        // With no tags at all the tail blames the plugins and does not point to known_tags, which
        // is an empty list here.
        EXPECT_EQ(result["signal"]["reason"],
                  std::string(note) + "; no categorisation tags are populated in this index at all (no active plugin "
                                      "emitted any)")
            << tool;
    }
}

TEST_F(Facets, ArgumentAndStoreRefusals) {
    // These refusals come from the argument check, before anything is looked up. It rejects an
    // empty key but lets one made of blanks through, which is refused further on, as the last two
    // cases show.
    EXPECT_EQ(invalid_params("entity_tag_list", Json::object()), "tag must be a non-empty string");
    EXPECT_EQ(invalid_params("entity_tag_list", {{"tag", ""}}), "tag must be a non-empty string");
    EXPECT_EQ(invalid_params("entity_kind_list", {{"kind", 3}}), "kind must be a non-empty string");
    EXPECT_EQ(invalid_params("entity_tag_list", {{"tag", "t"}, {"scope", ""}}),
              "scope must be a non-empty string when present");
    EXPECT_EQ(invalid_params("entity_test_list", {{"limit", -1}}), "limit must be a non-negative integer");
    EXPECT_EQ(invalid_params("entity_kind_list", {{"kind", "class"}, {"offset", "1"}}),
              "offset must be a non-negative integer");

    // A tag of blanks is refused inside the envelope as a storage error, a kind of blanks as
    // invalid-path. Callers that look at the code must therefore tell the two facets apart.
    const Json blank_tag = envelope("entity_tag_list", {{"tag", "  "}});
    EXPECT_EQ(blank_tag["ok"], false);
    EXPECT_EQ(blank_tag["error"]["code"], "storage-error");
    EXPECT_EQ(blank_tag["error"]["message"], "invalid query: tag must not be blank");
    EXPECT_EQ(envelope("entity_kind_list", {{"kind", "   "}})["error"],
              (Json{{"code", "invalid-path"}, {"message", "kind filter must not be blank"}, {"retryable", false}}));
}

TEST_F(Facets, KindFacetListsKindsOnlyWhenTheKindIsUnknown) {
    // A limit of 0 is raised to 1: one row comes back, and the page reports the limit that was
    // used, not the one requested.
    const Json functions = envelope("find_by_kind", {{"kind", "function"}, {"limit", 0}})["result"];
    EXPECT_EQ(ids(functions), (std::vector<std::string>{"p:function:in.a"}));
    EXPECT_EQ(functions["page"]["limit"], 1);
    EXPECT_EQ(functions["facet"], (Json{{"kind", "function"}}));
    EXPECT_FALSE(functions.contains("known_kinds"));
    EXPECT_FALSE(functions.contains("signal"));

    // The index has a class, though not in this scope. The kind is therefore known and no
    // vocabulary is given, unlike the tag facet, which lists its tags whenever the total is 0.
    const Json outside = envelope("entity_kind_list", {{"kind", "class"}, {"scope", "in/*.py"}})["result"];
    EXPECT_EQ(outside["page"]["total"], 0);
    EXPECT_FALSE(outside.contains("known_kinds"));

    // Kinds are compared with regard to case, so "Function" is unknown although "function" exists.
    // The kinds come sorted from the whole index, and this facet adds no signal.
    const Json unknown = envelope("entity_kind_list", {{"kind", "Function"}})["result"];
    EXPECT_EQ(unknown["known_kinds"], (Json{"class", "function", "module"}));
    EXPECT_FALSE(unknown.contains("signal"));
}

} // namespace
} // namespace quillmark::mcp::tools::facets
