// The facet and exploration shortcuts over `quillmark serve`, under canonical and legacy names,
// on an index written row by row: tags, cycles, coupling, dead code, churn and recent change.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;

// Some answers list entities directly and others wrap them; with member "entity" the id is taken
// from row.entity.id instead of row.id. Order is kept, so the comparisons also check sorting.
std::vector<std::string> ids(const Json& rows, const char* member = nullptr) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back((member ? row.at(member) : row).at("id").get<std::string>());
    return out;
}

TEST(CatalogueFacetsServe, ShortcutsAnswerOverStdio) {
    ProjectIndex index;
    for (const char* m : {"a", "b", "c", "d", "m", "z"}) index.add_entity(std::string("mod_") + m, "module", std::string("src/") + m + ".py");
    for (const char* f : {"main", "f", "x", "y", "lonely"}) index.add_entity(f, "function", "app/f.py");
    index.add_entity("t_outside", "function", "tests/t.py");
    index.exec("INSERT INTO entity_tags (entity_id, plugin_id, tag) VALUES ('main', 'test', 'entry-point'), "
               "('x', 'test', 'test'), ('y', 'test', 'test'), ('t_outside', 'test', 'test')");
    // The imports form two cycles, a to b to c and back, and m with z. mod_d imports mod_a but
    // nothing imports mod_d, so it belongs to neither. The function f has three callers: main, x
    // and y.
    index.exec("INSERT INTO edges (kind, from_id, to_id) VALUES ('imports', 'mod_a', 'mod_b'), ('imports', 'mod_b', "
               "'mod_c'), ('imports', 'mod_c', 'mod_a'), ('imports', 'mod_d', 'mod_a'), ('imports', 'mod_m', 'mod_z'), "
               "('imports', 'mod_z', 'mod_m'), ('calls', 'main', 'f'), ('calls', 'x', 'f'), ('calls', 'y', 'f')");
    index.exec("UPDATE entities SET properties = '{\"git_churn_count\":3}' WHERE id = 'f'");

    // The checks below pick answers by position, so a call added in the middle shifts the later
    // indexes.
    const auto answers = serve_tool_envelopes(index.project, {
        {"entity_test_list", {{"scope", "app/*.py"}}},
        {"find_by_tag", {{"tag", "nope"}}},
        {"find_circular_imports", Json::object()},
        {"find_coupling_hotspots", {{"limit", 1}}},
        {"find_dead_code", Json::object()},
        {"high_churn", Json::object()},
        {"recently_changed", {{"since", "yesterday"}, {"limit", 10}}},
        {"what_tests_this", {{"id", "f"}}},
        {"find_by_tarnwick", Json::object()},
        {"find_by_kind", {{"kind", "   "}}},
        {"entity_dead_list", {{"roots", "Auto"}}},
    });
    ASSERT_EQ(answers.size(), 11u);
    EXPECT_EQ(ids(answers[0]["result"]["entities"]), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(answers[0]["result"]["facet"], (Json{{"tag", "test"}}));
    // An unknown tag is no error: the answer lists the tags that the index does have.
    EXPECT_EQ(answers[1]["result"]["known_tags"], (Json{"entry-point", "test"}));
    const Json& cycles = answers[2]["result"]["cycles"];
    ASSERT_EQ(cycles.size(), 2u);
    EXPECT_EQ(ids(cycles[0]["members"]), (std::vector<std::string>{"mod_a", "mod_b", "mod_c"}));
    EXPECT_EQ(ids(cycles[1]["members"]), (std::vector<std::string>{"mod_m", "mod_z"}));
    EXPECT_EQ(answers[3]["result"]["hotspots"][0]["entity"]["id"], "f");
    // The three calls into f give the 3, and limit 1 asks for the top entry alone.
    EXPECT_EQ(answers[3]["result"]["hotspots"][0]["coupling"], 3);
    // main is absent as an entry point, x, y and t_outside as tests, and f because they call it.
    // The modules are listed although they import each other: no path from main or a test leads to
    // them.
    EXPECT_EQ(ids(answers[4]["result"]["dead_code"], "entity"),
              (std::vector<std::string>{"lonely", "mod_a", "mod_b", "mod_c", "mod_d", "mod_m", "mod_z"}));
    EXPECT_EQ(answers[5]["result"]["entities"][0]["git_churn_count"], 3);
    // The value comes back as it was given, not turned into a date.
    EXPECT_EQ(answers[6]["result"]["since"], "yesterday");
    EXPECT_EQ(answers[6]["result"]["signal"]["signal"], "git_change_time");
    // main calls f too, but it lacks the test tag.
    EXPECT_EQ(ids(answers[7]["result"]["tests"]), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(answers[8]["result"]["signal"]["signal"], "tarnwick_taint_facts");
    // A kind of three spaces is refused by the tool itself, with a named code. "Auto" in the last
    // call fails as a bad parameter with the numeric JSON-RPC code, since the accepted spelling is
    // lower case.
    EXPECT_EQ(answers[9]["error"]["code"], "invalid-path");
    EXPECT_EQ(answers[10]["error"], (Json{{"code", -32602}, {"message", "roots must be one of explicit, auto"}}));
}

} // namespace
} // namespace quillmark::testing
