// Calls that the runtime dispatches to a subclass's override, as an agent meets them over
// `quillmark serve` on an index the Python plug-in built: at the default tier the override's
// callers are not claimed complete and the answer says which tier lists them, at the ambiguous
// tier they are listed, the execution paths follow them there, and dead code lists neither
// override nor what only the runtime calls.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/python_index.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;

// Builds an index of a Python fixture, sends one batch of tool calls to the server and checks the
// answers by their position in that batch. The same questions are asked at the default and at the
// ambiguous confidence tier, so the answers can be set against each other: what the first leaves
// out it must admit, and the second must supply. The list of dead code is then checked in both
// directions, for entities it must contain and for ones it must not.
constexpr const char* kRun = "python:method:shop.base.Base.run";
// The order matters: the position here also selects each override's group of answers in the test.
const char* const kOverrides[] = {"python:method:shop.plugins.First.hook", "python:method:shop.plugins.Second.hook"};

// Collects the entity ids of a list of rows. As a set it ignores order and hides duplicates, so a
// check on the number of rows has to look at the list itself.
std::set<std::string> ids_of(const Json& rows) {
    std::set<std::string> out;
    for (const Json& row : rows) out.insert(row["entity"]["id"].get<std::string>());
    return out;
}

TEST(PythonDispatchServe, OverridesAreCallersAboveTheDefaultTierAndNeverDead) {
    PythonIndex python("python_dispatch");
    auto analyzed = python.project.analyze({});
    ASSERT_EQ(analyzed.status, 0) << analyzed.err;
    ToolCalls calls;
    // Each override adds three calls, so its answers start at 3 * i: 0 to 2 for the first and 3 to
    // 5 for the second. The four calls after the loop get 6 to 9. Inserting a call means
    // renumbering the checks below.
    for (const char* id : kOverrides) {
        calls.push_back({"entity_callers_list", {{"id", id}}});
        calls.push_back({"entity_callers_list", {{"id", id}, {"confidence", "ambiguous"}}});
        calls.push_back({"entity_neighborhood_get", {{"id", id}}});
    }
    calls.push_back({"entity_callers_list", {{"id", "python:method:shop.base.Base.hook"}}});
    // Depth 1 stops at the methods that run calls directly, so the end of each path is one of its
    // callees.
    calls.push_back({"entity_execution_path_list", {{"id", kRun}, {"max_depth", 1}}});
    calls.push_back({"entity_execution_path_list", {{"id", kRun}, {"max_depth", 1}, {"confidence", "ambiguous"}}});
    calls.push_back({"entity_dead_list", {{"limit", 200}}});
    const auto answers = serve_tool_envelopes(python.project.root(), calls);
    // Every check below picks an answer by index, so a missing one must stop the test here.
    ASSERT_EQ(answers.size(), calls.size());

    for (std::size_t i = 0; i < 2; ++i) {
        const Json& resolved = answers[3 * i]["result"];
        ASSERT_TRUE(resolved.is_object()) << answers[3 * i];
        // An empty list alone could be read as "nobody calls this". The answer must therefore also
        // name dynamic-dispatch as left out, mark the traversal as incomplete and say in
        // next_action which tier to ask for.
        EXPECT_EQ(resolved["callers"], Json::array()) << kOverrides[i];
        EXPECT_EQ(resolved["scope_excludes"], Json::array({"dynamic-dispatch"})) << kOverrides[i];
        EXPECT_EQ(resolved["traversal_complete"], false) << kOverrides[i];
        EXPECT_NE(resolved["next_action"].get<std::string>().find("\"dynamic-dispatch\""), std::string::npos);
        EXPECT_NE(resolved["next_action"].get<std::string>().find("confidence=ambiguous"), std::string::npos);

        const Json& ambiguous = answers[3 * i + 1]["result"];
        // The size is asserted on the list itself, so a caller listed twice would fail, and the
        // element read next is known to exist.
        ASSERT_EQ(ambiguous["callers"].size(), 1u) << ambiguous;
        EXPECT_EQ(ambiguous["callers"][0]["entity"]["id"], kRun);
        EXPECT_EQ(ambiguous["callers"][0]["edge_confidence"], "ambiguous");
        EXPECT_EQ(ambiguous["scope_excludes"], Json::array());
        EXPECT_EQ(ambiguous["traversal_complete"], true);
        // Nothing was left out at this tier, so there is no further step to suggest.
        EXPECT_EQ(ambiguous["next_action"], nullptr);

        // The neighbourhood was asked for without a confidence, so it has to carry the same
        // reservation as the default list of callers.
        const Json& neighbourhood = answers[3 * i + 2]["result"];
        EXPECT_EQ(neighbourhood["callers"], Json::array());
        EXPECT_EQ(neighbourhood["scope_excludes"], Json::array({"dynamic-dispatch"}));
        EXPECT_EQ(neighbourhood["traversal_complete"], false);
    }
    // The method found statically keeps its resolved caller, and the override edges of the same
    // call add nothing above it.
    const Json& base_hook = answers[6]["result"];
    // This caller is found at the default tier, so the doubt about the overrides must not make the
    // base method's answer incomplete.
    EXPECT_EQ(ids_of(base_hook["callers"]), (std::set<std::string>{kRun}));
    EXPECT_EQ(base_hook["traversal_complete"], true);

    std::set<std::string> resolved_ends;
    // The last element of a path is where it ends. The default tier must end at the two base
    // methods alone, and the ambiguous tier must add exactly the two overrides.
    for (const Json& path : answers[7]["result"]["paths"]) resolved_ends.insert(path.back().get<std::string>());
    EXPECT_EQ(resolved_ends, (std::set<std::string>{"python:method:shop.base.Base.hook",
                                                    "python:method:shop.base.Base.prepare"}));
    std::set<std::string> ambiguous_ends;
    for (const Json& path : answers[8]["result"]["paths"]) ambiguous_ends.insert(path.back().get<std::string>());
    EXPECT_EQ(ambiguous_ends,
              (std::set<std::string>{"python:method:shop.base.Base.hook", "python:method:shop.base.Base.prepare",
                                     kOverrides[0], kOverrides[1]}));

    const Json& dead = answers[9]["result"];
    ASSERT_TRUE(dead.contains("dead_code")) << answers[9];
    const std::set<std::string> listed = ids_of(dead["dead_code"]);
    // Two entities that really are unused must be listed. Without them an empty list would pass
    // all the checks that follow.
    EXPECT_TRUE(listed.count("python:class:shop.base.Unused")) << dead;
    EXPECT_TRUE(listed.count("python:method:shop.base.Unused.idle")) << dead;
    // Besides the overrides, this holds methods that Python calls by itself, such as __init__ when
    // an object is made or __eq__ for a comparison. Each is checked alone, so a failure names the
    // entity wrongly listed as dead.
    for (const char* live : {kOverrides[0], kOverrides[1], "python:class:shop.base.Base",
                             "python:method:shop.base.Base.hook", "python:method:shop.plugins.Counter.__init__",
                             "python:method:shop.plugins.Item.__post_init__", "python:method:shop.plugins.Item.total",
                             "python:method:shop.plugins.Second.__eq__", "python:function:shop.plugins.flush",
                             "python:function:shop.plugins.on_term", "python:function:shop.plugins.on_done",
                             "python:function:shop.plugins.registered", "python:module:shop.loaded",
                             "python:function:shop.cli.report", "python:method:shop.cli.Admin.run"})
        EXPECT_FALSE(listed.count(live)) << live;
}

} // namespace
} // namespace quillmark::testing
