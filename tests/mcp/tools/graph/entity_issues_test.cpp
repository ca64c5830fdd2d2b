// entity_issue_list's body as the orientation pack awaits it: its argument refusals and the
// answer of a session without a tracker client, which never reads the index.
#include "mcp/tools/graph/entity_issues.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/faceted/fake_tracker.h"
#include "mcp/tools/graph/graph_fixture.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using mcp::testing::GraphFixture;

ToolOutcome issues(const GraphFixture& fx, const Json& arguments) {
    return list_entity_issues(ToolCall{fx.server, arguments, {}});
}

TEST(ListEntityIssues, ArgumentsAreReadIdFirst) {
    GraphFixture fx;
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", ""}, {"include_contained", 1}}, "id must be a non-empty string"},
        {{{"id", "x"}, {"include_contained", nullptr}}, "include_contained must be a boolean"},
        {{{"id", "x"}, {"include_contained", "false"}}, "include_contained must be a boolean"},
    };
    for (const auto& [arguments, text] : cases) {
        ToolOutcome outcome = issues(fx, arguments);
        ASSERT_TRUE(std::holds_alternative<ArgumentError>(outcome)) << arguments;
        EXPECT_EQ(std::get<ArgumentError>(outcome).message, text) << arguments;
    }
}

TEST(ListEntityIssues, WithoutATrackerClientEvenAnUnknownIdIsBrindletDisabled) {
    GraphFixture fx;
    McpStatusRecord record;
    record.brindlet.configured_url = "http://127.0.0.1:1";
    record.brindlet.resolution_source = "disabled";
    fx.server.status = record;
    ToolOutcome outcome = issues(fx, {{"id", "py:function:none"}, {"include_contained", false}});
    ASSERT_TRUE(std::holds_alternative<Json>(outcome));
    EXPECT_EQ(std::get<Json>(outcome), ok_envelope_plain(Json::parse(R"({"available":false,
        "brindlet_endpoint":{"configured_url":"http://127.0.0.1:1","enabled":false,"resolution_source":"disabled",
        "resolved_url":null},"drifted":[],"matched":[],"message":"Brindlet integration is disabled","not_found":[],
        "reason":"brindlet-disabled","result_kind":"unavailable"})")));
}

TEST(ListEntityIssues, WithATrackerClientThisBuildHasNoLookup) {
    GraphFixture fx;
    fx.server.brindlet = std::make_shared<mcp::testing::FakeTracker>();
    ToolOutcome outcome = issues(fx, {{"id", "py:function:none"}});
    ASSERT_TRUE(std::holds_alternative<Json>(outcome));
    EXPECT_EQ(std::get<Json>(outcome)["error"]["message"], "tool entity_issue_list is not available in this build");
}

} // namespace
} // namespace quillmark::mcp::tools::graph
