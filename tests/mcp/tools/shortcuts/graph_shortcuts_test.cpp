// Import cycles and coupling hotspots over tools/call, and the component search on its own.
#include "mcp/tools/shortcuts/graph_shortcuts.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"
#include "mcp/tools/shortcuts/edge_graph.h"
#include "mcp/pipeline/arguments.h"
#include "storage/support/index_fixture.h"

namespace quillmark::mcp::tools::shortcuts {
namespace {

using base::Json;

// Flattens a circular-import result into one id list per cycle, keeping the order in which the
// tool returned cycles and members, so callers can check sorting and contents in a single
// comparison. The function returns a value, so it can use EXPECT macros but not ASSERT ones, which
// need a void function.
std::vector<std::vector<std::string>> member_ids(const Json& result) {
    std::vector<std::vector<std::string>> out;
    for (const auto& cycle : result.at("cycles")) {
        out.emplace_back();
        for (const auto& member : cycle.at("members")) out.back().push_back(member.at("id").get<std::string>());
        // Every caller also gets this check that the reported length agrees with the members
        // actually listed.
        EXPECT_EQ(cycle.at("length"), out.back().size());
    }
    return out;
}

// Six modules and six resolved imports: the ring a, b, c, the pair m and z, and d, which imports a
// but is imported by nobody and so belongs to no cycle. Tests rely on the count of six edges as
// well as on the shape.
struct Cycles : ::testing::Test, testing::CatalogueIndex {
    Cycles() {
        // Only a and b sort below "c" and land under in/; c, d, m and z go under out/. The ring
        // therefore crosses the two directories, which the path scope test depends on.
        for (const char* m : {"a", "b", "c", "d", "m", "z"})
            entity(std::string("p:module:") + m, std::string(m < std::string("c") ? "in/" : "out/") + m + ".py");
        imports("a", "b");
        imports("b", "c");
        imports("c", "a");
        imports("d", "a");
        imports("m", "z");
        imports("z", "m");
    }
    // Takes bare module names and adds the id prefix. The properties text goes into the statement
    // unquoted so that the default can be SQL NULL; a caller passing JSON must supply its own
    // single quotes.
    void imports(const std::string& from, const std::string& to, const std::string& confidence = "resolved",
                 const std::string& properties = "NULL") {
        sql("INSERT INTO edges (kind, from_id, to_id, confidence, properties) VALUES ('imports', 'p:module:" + from +
            "', 'p:module:" + to + "', '" + confidence + "', " + properties + ")");
    }
};

TEST_F(Cycles, ListsComponentsAndSelfImportsSorted) {
    const Json result = envelope("module_circular_import_list", Json::object())["result"];
    EXPECT_EQ(member_ids(result), (std::vector<std::vector<std::string>>{{"p:module:a", "p:module:b", "p:module:c"},
                                                                          {"p:module:m", "p:module:z"}}));
    EXPECT_EQ(result["confidence"], "resolved");
    EXPECT_EQ(result["page"]["total"], 2);
    EXPECT_EQ(result["scan_truncated"], false);
    EXPECT_EQ(result["scope_truncated"], false);
    EXPECT_EQ(result["cycles"][0]["members"][0]["kind"], "module");

    // The glob keeps a and b but not c, so only the edge from a to b remains and the ring is no
    // longer closed. A scope limits the edges searched, not just which finished cycles are shown.
    EXPECT_EQ(member_ids(envelope("module_circular_import_list", {{"scope", "in/*.py"}})["result"]),
              (std::vector<std::vector<std::string>>{}));
    // Offset 1 skips the three-module ring, leaving the m and z pair of length 2.
    EXPECT_EQ(envelope("find_circular_imports", {{"offset", 1}, {"limit", 1}})["result"]["cycles"][0]["length"], 2);
    // With two cycles in total, offset 2 starts just past the end: an empty page that is not
    // marked truncated, rather than an error.
    const Json past = envelope("module_circular_import_list", {{"offset", 2}})["result"];
    EXPECT_EQ(past["page"]["returned"], 0);
    EXPECT_EQ(past["page"]["truncated"], false);
}

TEST_F(Cycles, FiltersAndCeiling) {
    entity("p:module:s");
    // A module importing itself counts as a cycle of one, while a single module without such an
    // edge, like d, is not listed.
    imports("s", "s");
    entity("p:module:t1");
    entity("p:module:t2");
    // The import marked type_only is left out, so t1 and t2 form no cycle. The return edge carries
    // malformed JSON, which must not make the whole query fail.
    imports("t1", "t2", "resolved", "'{\"type_only\":true}'");
    imports("t2", "t1", "resolved", "'{'");
    entity("p:module:u1");
    entity("p:module:u2");
    // Properties without type_only do not exclude an edge. The way back is only ambiguous, so this
    // pair closes once the confidence argument admits ambiguous edges.
    imports("u1", "u2", "resolved", "'{\"scope\":\"module\"}'");
    imports("u2", "u1", "ambiguous");
    // The ghost id has no entity row, so foreign key enforcement has to be off before the two
    // edges naming it can be inserted.
    sql("PRAGMA foreign_keys = OFF");
    sql("INSERT INTO edges (kind, from_id, to_id) VALUES ('imports', 'p:module:a', 'p:module:ghost')");
    sql("INSERT INTO edges (kind, from_id, to_id) VALUES ('imports', 'p:module:ghost', 'p:module:a')");
    // The dangling end has no entity row.
    const Json resolved = envelope("module_circular_import_list", Json::object())["result"];
    const auto cycles = member_ids(resolved);
    // Three cycles remain at the default confidence: a, b, c with ghost, then m with z, then s.
    // Neither the t pair nor the u pair appears.
    ASSERT_EQ(cycles.size(), 3u);
    EXPECT_EQ(cycles[0], (std::vector<std::string>{"p:module:a", "p:module:b", "p:module:c", "p:module:ghost"}));
    // A member without an entity row is still reported, with its id and a null sei but no kind or
    // other entity fields.
    EXPECT_EQ(resolved["cycles"][0]["members"][3], (Json{{"id", "p:module:ghost"}, {"sei", nullptr}}));
    EXPECT_EQ(cycles[2], (std::vector<std::string>{"p:module:s"}));
    // Confidence is a ceiling, not an exact match: the u pair needs one resolved and one ambiguous
    // edge, and both are read here.
    const auto ambiguous = member_ids(envelope("module_circular_import_list", {{"confidence", "ambiguous"}})["result"]);
    EXPECT_EQ(ambiguous.back(), (std::vector<std::string>{"p:module:u1", "p:module:u2"}));
    EXPECT_EQ(envelope("module_circular_import_list", {{"confidence", "inferred"}})["result"]["confidence"], "inferred");

    EXPECT_EQ(invalid_params("module_circular_import_list", {{"confidence", "RESOLVED"}}),
              "confidence must be one of resolved, ambiguous, inferred");
    EXPECT_EQ(invalid_params("find_circular_imports", {{"confidence", "RESOLVED"}}),
              "confidence must be one of resolved, ambiguous, inferred");
    // An explicit null is rejected as a wrong type instead of being treated as an absent argument.
    EXPECT_EQ(invalid_params("module_circular_import_list", {{"confidence", nullptr}}), "confidence must be a string");
}

TEST_F(Cycles, EdgeReadsStopExactlyAtTheCap) {
    // The fixture has six edges, so the caps sit one below, exactly at and one above. Cap 5
    // returns five edges and reports truncation; cap 6 returns all six and must not, since nothing
    // was left out.
    for (const std::size_t cap : {std::size_t{5}, std::size_t{6}, std::size_t{7}}) {
        const auto graph = import_edges_query(conn(), storage::EdgeConfidence::Resolved, cap);
        ASSERT_TRUE(graph.ok());
        std::size_t edges = 0;
        for (const auto& targets : graph.value().targets) edges += targets.size();
        EXPECT_EQ(edges, std::min<std::size_t>(cap, 6)) << cap;
        EXPECT_EQ(graph.value().truncated, cap < 6) << cap;
    }
}

// A qualified-name scope reads only its own importing ranges; the whole read restricted to the
// scope's set is the oracle, at every ceiling, with edges leaving the scope and names that only
// start like it ("pkg10", "pkg1-x").
TEST_F(Cycles, AQualifiedNameScopeReadsItsRangesWithTheSameAnswer) {
    for (const char* m : {"pkg1", "pkg1.a", "pkg1.b", "pkg1.a.d", "pkg1-x", "pkg10", "pkg10.c"})
        entity(std::string("p:module:") + m);
    entity("q:module:pkg1.e");
    imports("pkg1", "pkg1.a");
    imports("pkg1.a", "pkg1");
    // This cycle runs through pkg10, outside the scope, so it must vanish from the scoped answer.
    // The pair of pkg1-x and pkg1 below does the same for a name that shares the prefix up to a
    // hyphen.
    imports("pkg1.b", "pkg10");
    imports("pkg10", "pkg1.b");
    imports("pkg1.a.d", "pkg1.a.d");
    imports("pkg1-x", "pkg1");
    imports("pkg1", "pkg1-x");
    imports("pkg10", "pkg10.c");
    imports("pkg10.c", "pkg10");
    // These two edges join ids with different prefixes under the same qualified name. The edge
    // leaving q is ambiguous, so the pair is a cycle only from the ambiguous ceiling upwards.
    sql("INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('imports', 'q:module:pkg1.e', "
        "'p:module:pkg1.b', 'ambiguous'), ('imports', 'p:module:pkg1.b', 'q:module:pkg1.e', 'resolved')");
    const std::unordered_set<std::string> members = {"p:module:pkg1", "p:module:pkg1.a", "p:module:pkg1.b",
                                                     "p:module:pkg1.a.d", "q:module:pkg1.e"};
    // Equal bounds name pkg1 itself. The second form covers its descendants, because "/" directly
    // follows "." in ASCII: pkg1.a falls between the bounds, while pkg1-x sorts before them and
    // pkg10 after them.
    const std::vector<IdRange> ranges = {{"p:module:pkg1", "p:module:pkg1"},
                                         {"p:module:pkg1.", "p:module:pkg1/"},
                                         {"q:module:pkg1", "q:module:pkg1"},
                                         {"q:module:pkg1.", "q:module:pkg1/"}};
    for (const auto* confidence : {"resolved", "ambiguous", "inferred"}) {
        const auto ceiling = QM_ASSERT_OK(parse_confidence_arg(Json{{"confidence", confidence}}));
        ImportAdjacency whole = QM_ASSERT_OK(import_edges_query(conn(), ceiling, kEdgeRowCap));
        // Builds the expected graph by dropping edges that start or end outside the scope. Ids
        // left without edges do no harm, since a lone node without a self import is not a
        // component.
        for (std::uint32_t n = 0; n < whole.ids.size(); ++n) {
            if (!members.contains(whole.ids.name(n))) whole.targets[n].clear();
            std::erase_if(whole.targets[n], [&](std::uint32_t to) { return !members.contains(whole.ids.name(to)); });
        }
        const auto expected = strongly_connected_components(whole);
        const auto among = QM_ASSERT_OK(import_edges_among(conn(), ceiling, kEdgeRowCap, ranges, members));
        ASSERT_TRUE(among.has_value());
        // Components are compared as names, so the two graphs need not number their ids alike.
        EXPECT_EQ(strongly_connected_components(*among), expected) << confidence;
        const Json answer = envelope("module_circular_import_list", {{"scope", "pkg1"}, {"confidence", confidence}});
        EXPECT_EQ(member_ids(answer["result"]), expected) << answer.dump();
        EXPECT_EQ(answer["result"]["scan_truncated"], false);
    }
    EXPECT_EQ(member_ids(envelope("module_circular_import_list", {{"scope", "pkg1"}, {"confidence", "ambiguous"}})["result"]),
              (std::vector<std::vector<std::string>>{{"p:module:pkg1", "p:module:pkg1.a"},
                                                     {"p:module:pkg1.a.d"},
                                                     {"p:module:pkg1.b", "q:module:pkg1.e"}}));
    // More imports than the cap: the whole read would be cut, so the ranges alone cannot answer.
    // The fixture holds 17 `imports` edges.
    EXPECT_FALSE(QM_ASSERT_OK(import_edges_among(conn(), storage::EdgeConfidence::Resolved, 16, ranges, members)));
    EXPECT_TRUE(QM_ASSERT_OK(import_edges_among(conn(), storage::EdgeConfidence::Resolved, 17, ranges, members)));
}

// One ring of 200000 nodes, which a search recursing once per node would follow 200000 calls deep
// and risk exhausting the stack.
TEST(StronglyConnectedComponents, DeepChainsNeedNoRecursion) {
    ImportAdjacency graph;
    const int n = 200000;
    for (int i = 0; i < n; ++i) graph.ids.intern("m" + std::to_string(i));
    // Targets run parallel to the interned ids, one list per node, so the vector must be sized
    // before edges are added by index.
    graph.targets.resize(n);
    for (int i = 0; i + 1 < n; ++i) graph.targets[i].push_back(i + 1);
    // Closes the chain into a ring. Without this edge no node could reach itself and there would
    // be no component to find.
    graph.targets[n - 1].push_back(0);
    const auto components = strongly_connected_components(graph);
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].size(), static_cast<std::size_t>(n));
    EXPECT_EQ(components[0].front(), "m0");
}

// A hub: a, b and c call f, and f calls d and e. That gives f a coupling of 3 + 2 = 5 and every
// other function 1. Only a and f have paths under in/.
struct Coupling : ::testing::Test, testing::CatalogueIndex {
    Coupling() {
        for (const char* e : {"a", "b", "c", "d", "e", "f"})
            entity(std::string("p:function:") + e, std::string(e == std::string("a") || e == std::string("f") ? "in/" : "out/") + e + ".py");
        for (const char* caller : {"a", "b", "c"}) calls(caller, "f");
        calls("f", "d");
        calls("f", "e");
    }
    void calls(const std::string& from, const std::string& to, const std::string& kind = "calls",
               const std::string& confidence = "resolved") {
        sql("INSERT INTO edges (kind, from_id, to_id, confidence) VALUES ('" + kind + "', 'p:function:" + from +
            "', 'p:function:" + to + "', '" + confidence + "')");
    }
};

TEST_F(Coupling, RanksDistinctFanInPlusFanOut) {
    const Json answer = envelope("entity_coupling_hotspot_list", Json::object());
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const Json& result = answer["result"];
    ASSERT_EQ(result["hotspots"].size(), 6u);
    const Json& top = result["hotspots"][0];
    EXPECT_EQ(top["entity"]["id"], "p:function:f");
    EXPECT_EQ(top["coupling"], 5);
    EXPECT_EQ(top["fan_in"], 3);
    EXPECT_EQ(top["fan_out"], 2);
    EXPECT_EQ(result["hotspots"][1]["entity"]["id"], "p:function:a"); // ties by id
    EXPECT_EQ(result["page"]["limit"], 20);
    EXPECT_EQ(result["app_only"], false);
    EXPECT_EQ(result["confidence"], "resolved");
    EXPECT_FALSE(result.contains("scan_truncated"));

    // One pair however many kinds link it; self-calls count both ways; other kinds never.
    sql("INSERT INTO edges (kind, from_id, to_id) VALUES ('imports', 'p:function:a', 'p:function:f')");
    calls("a", "f", "references");
    entity("p:function:r");
    calls("r", "r");
    entity("p:function:i");
    calls("i", "a", "calls", "inferred");
    // Scope picks which entities are ranked, not which edges count: b and c lie under out/, yet f
    // keeps a fan-in of 3. The extra references and imports edges from a add nothing.
    Json again = envelope("find_coupling_hotspots", {{"scope", "in/*.py"}})["result"];
    EXPECT_EQ(again["hotspots"][0]["fan_in"], 3) << again.dump();
    EXPECT_EQ(again["page"]["total"], 2); // r has no path
    // Only the call from a to f counts here; the inferred call from i is above the default
    // ceiling, and the last check in this test admits it.
    EXPECT_EQ(again["hotspots"][1]["coupling"], 1);
    Json with_self = envelope("entity_coupling_hotspot_list", {{"scope", "p:function:r"}})["result"];
    EXPECT_EQ(with_self["hotspots"][0]["fan_in"], 1) << with_self.dump();
    EXPECT_EQ(with_self["hotspots"][0]["fan_out"], 1);
    EXPECT_EQ(envelope("entity_coupling_hotspot_list", {{"confidence", "inferred"}, {"scope", "p:function:a"}})
                  ["result"]["hotspots"][0]["fan_in"],
              1);
}

TEST_F(Coupling, AppOnlyDropsTestsAndCoreWithTheirEdges) {
    tag("p:function:a", "test");
    entity("core:file:x");
    sql("INSERT INTO edges (kind, from_id, to_id) VALUES ('calls', 'core:file:x', 'p:function:f')");
    const Json result = envelope("entity_coupling_hotspot_list", {{"app_only", true}})["result"];
    EXPECT_EQ(result["app_only"], true);
    // Callers a and core:file:x drop out together with their edges, leaving b and c. Without
    // app_only all four callers count, as checked below.
    EXPECT_EQ(result["hotspots"][0]["fan_in"], 2);
    for (const auto& row : result["hotspots"]) {
        EXPECT_NE(row["entity"]["id"], "p:function:a");
        EXPECT_NE(row["entity"]["id"], "core:file:x");
    }
    EXPECT_EQ(envelope("entity_coupling_hotspot_list", Json::object())["result"]["hotspots"][0]["fan_in"], 4);
    EXPECT_EQ(invalid_params("entity_coupling_hotspot_list", {{"app_only", "true"}}), "app_only must be a boolean");
    EXPECT_EQ(invalid_params("entity_coupling_hotspot_list", {{"confidence", "x"}}),
              "confidence must be one of resolved, ambiguous, inferred");
}

// A page ranks only as far as it ends: every window, at every offset, is the same slice of the
// whole ranking, ties by id included, and the total counts every ranked entity.
TEST_F(Coupling, EveryPageIsASliceOfTheWholeRanking) {
    for (int i = 0; i < 12; ++i) {
        const std::string name = "g" + std::to_string(i);
        entity("p:function:" + name);
        // Each function makes i % 4 calls, to a, then d, then b. g0, g4 and g8 make none and are
        // not ranked, so the total is 6 + 9 = 15. The others tie in groups of three, for example
        // g2, g6 and g10 at 2.
        for (int j = 0; j < i % 4; ++j) calls(name, std::string(1, "adb"[j]));
    }
    auto ranked_ids = [&](const Json& arguments) {
        const Json result = envelope("entity_coupling_hotspot_list", arguments)["result"];
        std::vector<std::string> out;
        // Pairing the id with its coupling makes a page fail on a wrong count as well as on a
        // wrong order.
        for (const auto& row : result["hotspots"])
            out.push_back(row["entity"]["id"].get<std::string>() + "=" + std::to_string(row["coupling"].get<int>()));
        EXPECT_EQ(result["page"]["total"], 15) << arguments.dump();
        return out;
    };
    const auto whole = ranked_ids({{"limit", 200}});
    ASSERT_EQ(whole.size(), 15u);
    for (const int limit : {1, 2, 5, 14}) {
        // Offsets 15 and 16 lie past the last entity. Clamping both ends to 15 keeps the iterators
        // valid and expects an empty page there, while the total must still read 15.
        for (int offset = 0; offset <= 16; ++offset) {
            const auto begin = whole.begin() + std::min<int>(offset, 15);
            const auto end = whole.begin() + std::min<int>(offset + limit, 15);
            EXPECT_EQ(ranked_ids({{"limit", limit}, {"offset", offset}}), std::vector<std::string>(begin, end))
                << limit << " " << offset;
        }
    }
}

} // namespace
} // namespace quillmark::mcp::tools::shortcuts
