// The path payload: ranking, the cap, one node row per kept id, withheld blocked ids.
#include "mcp/tools/graph/path_payload.h"

#include <gtest/gtest.h>

#include "storage/support/query_fixture.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using namespace storage::testing;
using Paths = std::vector<std::vector<std::string>>;

// Keeps the payload's own order, so the comparisons below check the sorting of node rows as well
// as which ids are present.
std::vector<std::string> node_ids(const PathPayload& payload) {
    std::vector<std::string> out;
    for (const auto& node : payload.nodes) out.push_back(node["id"]);
    return out;
}

// Longer paths rank first and equal lengths go by their ids, so r-a-c precedes r-b-c although it
// is passed in last.
TEST(BuildPathPayload, RanksCutsAndListsEachKeptNodeOnce) {
    QueryIndex index;
    for (const char* id : {"r", "a", "b", "c"}) index.entity({.id = id});
    index.binding("quillmark:eid:1", "a", "alive");
    const Paths paths = {{"r", "a"}, {"r", "b", "c"}, {"r", "a", "c"}};
    const PathPayload all = QM_ASSERT_OK(build_path_payload(index.conn(), paths, 200));
    EXPECT_EQ(all.paths, (Paths{{"r", "a", "c"}, {"r", "b", "c"}, {"r", "a"}}));
    EXPECT_FALSE(all.paths_truncated);
    const PathPayload cut = QM_ASSERT_OK(build_path_payload(index.conn(), paths, 2));
    EXPECT_EQ(cut.paths, (Paths{{"r", "a", "c"}, {"r", "b", "c"}}));
    EXPECT_TRUE(cut.paths_truncated);
    // Rows come only from paths that survived the cap and are sorted by id; r and c lie on both
    // kept paths but get one row each.
    EXPECT_EQ(node_ids(cut), (std::vector<std::string>{"a", "b", "c", "r"}));
    EXPECT_EQ(cut.nodes[0], Json::parse(R"({"id":"a","kind":"function","sei":"quillmark:eid:1","short_name":"a",
                                            "source_file_path":null,"source_line_end":null,"source_line_start":null})"));
    // A cap of 0 drops everything and still reports truncation because paths existed; an empty
    // input under a cap of 200 does not.
    const PathPayload none = QM_ASSERT_OK(build_path_payload(index.conn(), paths, 0));
    EXPECT_TRUE(none.paths.empty());
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_TRUE(none.paths_truncated);
    EXPECT_FALSE(QM_ASSERT_OK(build_path_payload(index.conn(), {}, 200)).paths_truncated);
}

TEST(BuildPathPayload, BlockedNodesAreReducedOrWithheld) {
    QueryIndex index;
    // Both blocked entities carry the same property, so the differing treatment below comes from
    // the id alone.
    const std::string secret = "py:function:aB3dE5fG7hI9jK1lM3nO5pQ7rS9tU1vW3xY5zA7bC9";
    index.entity({.id = "r"});
    index.entity({.id = "py:function:pkg.mod.blocked", .properties = R"({"briefing_blocked":"secret_in_file"})"});
    index.entity({.id = secret, .properties = R"({"briefing_blocked":"secret_in_file"})"});
    index.binding("quillmark:eid:2", "py:function:pkg.mod.blocked", "alive");
    const PathPayload payload = QM_ASSERT_OK(build_path_payload(
        index.conn(), {{"r", "py:function:pkg.mod.blocked"}, {"r", secret, "gone"}}, 200));
    // The three-id path ranks first. An id with no entity, like gone, stays in its path but gets
    // no node row.
    EXPECT_EQ(payload.paths, (Paths{{"r", "[briefing-blocked]", "gone"}, {"r", "py:function:pkg.mod.blocked"}}));
    EXPECT_EQ(node_ids(payload), (std::vector<std::string>{"py:function:pkg.mod.blocked", "r"}));
    EXPECT_EQ(payload.nodes[0]["briefing_blocked"], "secret_in_file");
    // The binding is alive, yet a blocked node shows no sei.
    EXPECT_EQ(payload.nodes[0]["sei"], nullptr);
}

} // namespace
} // namespace quillmark::mcp::tools::graph
