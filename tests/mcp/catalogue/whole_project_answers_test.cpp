// The whole-project answers (dead code, coupling, import cycles, tag and kind facets) are made
// once per index version and paged from: every page a session serves from its kept answer is
// the page a session that never kept one gives, and a commit in between is seen at once.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::testing {
namespace {

using base::Json;

struct WholeProjectAnswers : ::testing::Test, CatalogueIndex {
    void SetUp() override {
        for (const char* id : {"py:module:app", "py:module:app.a", "py:module:app.b", "py:module:lib",
                               "py:function:app.main", "py:function:app.a.f", "py:function:app.a.g",
                               "py:function:app.b.h", "py:function:lib.unused", "py:class:app.b.K"})
            entity(id);
        tag("py:function:app.main", "entry-point");
        tag("py:function:app.a.g", "test");
        tag("py:function:app.b.h", "test");
        edge("calls", "py:function:app.main", "py:function:app.a.f");
        edge("calls", "py:function:app.a.f", "py:function:app.b.h");
        edge("calls", "py:function:app.b.h", "py:function:app.a.f");
        edge("imports", "py:module:app.a", "py:module:app.b");
        edge("imports", "py:module:app.b", "py:module:app.a");
        edge("imports", "py:module:app", "py:module:lib");
    }

    // A session of its own, whose pool has never kept an answer.
    Json fresh_envelope(const std::string& tool, const Json& arguments) {
        const McpServer fresh{index.index_path().parent_path(),
                              storage::reader::open_reader_pool(index.index_path(), 1).value()};
        return tool_envelope(fresh, tool, arguments);
    }

    // Every call twice through the fixture's session (the second from what the first kept)
    // against a fresh session's answer.
    void expect_kept_answers_equal_fresh(const std::string& when) {
        const std::vector<std::pair<std::string, Json>> calls = {
            {"entity_dead_list", {{"limit", 1}}},
            {"entity_dead_list", {{"limit", 1}, {"offset", 1}}},
            {"entity_dead_list", {{"roots", "auto"}, {"scope", "app"}}},
            {"entity_coupling_hotspot_list", {{"limit", 2}}},
            {"entity_coupling_hotspot_list", {{"limit", 2}, {"offset", 2}}},
            {"entity_coupling_hotspot_list", {{"app_only", true}, {"confidence", "inferred"}}},
            {"module_circular_import_list", {}},
            {"module_circular_import_list", {{"scope", "app"}}},
            {"entity_test_list", {{"limit", 1}}},
            {"entity_test_list", {{"limit", 1}, {"offset", 1}}},
            {"entity_tag_list", {{"tag", "entry-point"}}},
            {"entity_kind_list", {{"kind", "function"}, {"limit", 2}, {"offset", 1}}},
            {"entity_kind_list", {{"kind", "function"}, {"scope", "app.a"}}},
        };
        for (const auto& [tool, arguments] : calls) {
            const Json expected = fresh_envelope(tool, arguments);
            ASSERT_EQ(expected.at("ok"), true) << tool << " " << arguments << " " << expected;
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(tool_envelope(server, tool, arguments), expected) << when << ": " << tool << " " << arguments;
        }
    }
};

TEST_F(WholeProjectAnswers, KeptAnswersPageAsFreshOnesAndACommitIsSeenAtOnce) {
    expect_kept_answers_equal_fresh("first index");
    const Json dead_before = tool_envelope(server, "entity_dead_list", Json::object());
    const Json cycles_before = tool_envelope(server, "module_circular_import_list", Json::object());

    // Another connection commits: lib.unused becomes reachable, a second cycle appears, a new
    // test and a new function are listed.
    edge("calls", "py:function:app.main", "py:function:lib.unused");
    edge("imports", "py:module:lib", "py:module:app");
    entity("py:function:app.b.new_test");
    tag("py:function:app.b.new_test", "test");

    expect_kept_answers_equal_fresh("after a commit");
    EXPECT_NE(tool_envelope(server, "entity_dead_list", Json::object()), dead_before);
    EXPECT_NE(tool_envelope(server, "module_circular_import_list", Json::object()), cycles_before);
}

} // namespace
} // namespace quillmark::mcp::testing
