// The churn ranking and the recent-change answer over tools/call.
#include "mcp/tools/shortcuts/change_history.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

using base::Json;

TEST(HighChurn, RanksByCountThenIdAndSaysWhenNothingIsChurned) {
    testing::CatalogueIndex index;
    // Asked before any entity is added, so the list is empty and the signal has to explain why.
    const Json empty = index.envelope("entity_high_churn_list", Json::object())["result"];
    EXPECT_EQ(empty["entities"], Json::array());
    EXPECT_EQ(empty["page"]["total"], 0);
    EXPECT_EQ(empty["signal"], (Json{{"available", false},
                                     {"signal", "git_churn_count"},
                                     {"reason", "no entity carries git churn; the analyze pipeline does not populate "
                                                "git_churn_count in v1.0"}}));

    // a and b tie at 9, so their ids decide. c has the highest count but is added last, so the
    // order of insertion cannot produce the expected ranking. d carries no count and must be left
    // out rather than ranked as 0.
    index.entity("p:function:a", "src/a.py", R"({"git_churn_count":9})");
    index.entity("p:function:b", "src/b.py", R"({"git_churn_count":9})");
    index.entity("p:function:c", "lib/c.py", R"({"git_churn_count":12})");
    index.entity("p:function:d", "src/d.py");
    // The short name reaches the same ranking as entity_high_churn_list.
    const Json ranked = index.envelope("high_churn", Json::object())["result"];
    // Stops the test on a wrong size before the loop indexes three rows.
    ASSERT_EQ(ranked["entities"].size(), 3u) << ranked.dump();
    const std::pair<const char*, int> expected[] = {{"p:function:c", 12}, {"p:function:a", 9}, {"p:function:b", 9}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(ranked["entities"][i]["id"], expected[i].first);
        EXPECT_EQ(ranked["entities"][i]["git_churn_count"], expected[i].second);
    }
    EXPECT_FALSE(ranked.contains("signal"));
    EXPECT_EQ(ranked["scan_truncated"], false);

    // The scope is applied before the limit: it shuts out lib/c.py, the top entry, and leaves a
    // and b with a count, hence a total of 2. The limit of 1 then returns a alone and marks the
    // page as truncated.
    const Json scoped = index.envelope("entity_high_churn_list", {{"scope", "src/*.py"}, {"limit", 1}})["result"];
    EXPECT_EQ(scoped["entities"][0]["id"], "p:function:a");
    EXPECT_EQ(scoped["page"]["total"], 2);
    EXPECT_EQ(scoped["page"]["truncated"], true);
    // A scope of only unchurned entities gets the signal although others carry churn.
    EXPECT_TRUE(index.envelope("entity_high_churn_list", {{"scope", "src/d.py"}})["result"].contains("signal"));
    // A limit that is too large is lowered to 200 rather than refused.
    EXPECT_EQ(index.envelope("entity_high_churn_list", {{"limit", 500}})["result"]["page"]["limit"], 200);
    EXPECT_EQ(index.invalid_params("entity_high_churn_list", {{"scope", 1}}), "scope must be a string or null");
}

TEST(RecentChange, IsAFixedNoOpThatEchoesSince) {
    testing::CatalogueIndex index;
    // The page stays all zeros even when the call asks for a limit of 10 and an offset of 5.
    const Json page{{"limit", 0}, {"offset", 0}, {"returned", 0}, {"total", 0}, {"truncated", false}};
    const Json signal{{"available", false},
                      {"signal", "git_change_time"},
                      {"reason", "Quillmark does not index a per-entity git change timestamp in v1.0; use index_diff "
                                 "for repo-level freshness (HEAD vs last analyze)"}};
    // Each pair holds the arguments and the since expected back. The text is not parsed: yesterday
    // and the empty string return as they came, while a missing since and a null one both give
    // null.
    const std::pair<Json, Json> cases[] = {
        {Json::object(), nullptr},
        {Json{{"since", "yesterday"}, {"limit", 10}, {"offset", 5}}, "yesterday"},
        {Json{{"since", "2026-12-01T00:00:00Z"}, {"scope", "src/*.py"}}, "2026-12-01T00:00:00Z"},
        {Json{{"since", ""}}, ""},
        {Json{{"since", nullptr}}, nullptr},
        // Paging is never read here, so even values every other tool refuses change nothing.
        {Json{{"limit", "x"}}, nullptr},
        {Json{{"limit", -1}, {"offset", 2.5}}, nullptr},
        {Json{{"limit", nullptr}, {"offset", "ten"}, {"since", "now"}}, "now"},
        {Json{{"offset", -3}, {"limit", 500}}, nullptr},
    };
    for (const auto& [arguments, since] : cases) {
        const Json envelope = index.envelope("recently_changed", arguments);
        // Compares the whole result, so an extra or missing key fails too.
        EXPECT_EQ(envelope["result"],
                  (Json{{"entities", Json::array()}, {"page", page}, {"signal", signal}, {"since", since}}))
            << arguments.dump();
    }
    // since is the argument whose type is still checked, together with scope: a number, a boolean
    // and an array are each refused.
    for (const Json& bad : {Json(5), Json(true), Json::array({"x"})})
        EXPECT_EQ(index.invalid_params("entity_recent_change_list", {{"since", bad}}),
                  "since must be an ISO-8601 string or null");
    // Both arguments are wrong here, and the message shows that scope is read first.
    EXPECT_EQ(index.invalid_params("entity_recent_change_list", {{"scope", ""}, {"since", 5}}),
              "scope must be a non-empty string when present");
}

} // namespace
} // namespace quillmark::mcp::tools::shortcuts
