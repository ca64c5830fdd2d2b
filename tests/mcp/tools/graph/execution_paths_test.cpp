// entity_execution_path_list: the walk's budget and depth rules on their own, then the tool
// through the dispatcher: ranking, clamps, caps, tiers, missing ends and the refusals.
#include "mcp/tools/graph/execution_paths.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "mcp/tools/graph/graph_fixture.h"
#include "mcp/tools/shared/inferred_stats.h"

namespace quillmark::mcp {
namespace {

using base::Json;
using storage::EdgeConfidence;
using testing::GraphFixture;
using Paths = std::vector<std::vector<std::string>>;

// Entities a..e (and any extra ids) and a `calls` edge per pair, each at its own byte offset.
void add_calls(GraphFixture& fx, const std::vector<std::pair<std::string, std::string>>& calls) {
    // The set drops repeated endpoints, so an entity shared by several pairs is inserted once.
    // Entities go in before the edges that name them, because the index enforces foreign keys
    // unless a test turns them off.
    std::set<std::string> ids;
    for (const auto& [from, to] : calls) ids.insert({from, to});
    for (const auto& id : ids) fx.index.entity({.id = id});
    // Pair n gets the byte range from 2n to 2n+1. Tests that add further edges by hand choose
    // offsets past that range: five pairs end at 9, so a later edge can start at 40.
    std::int64_t offset = 0;
    for (const auto& [from, to] : calls)
        fx.index.edge({.kind = "calls", .from = from, .to = to, .start = offset, .end = offset + 1}), offset += 2;
}

// Runs walk_call_paths at the resolved tier with a fresh state, so paths, edge count and callee
// cache start empty on every call. The walk gets `current` holding only the root and must hand it
// back that way. That is checked here for every caller, including the walks the budget stops
// midway, so each step pushed must be popped again.
PathWalkState walk(GraphFixture& fx, const std::string& root, std::uint64_t depth, std::uint64_t edge_cap) {
    PathWalkState state;
    state.edge_cap = edge_cap;
    std::vector<std::string> current{root};
    QM_ASSERT_OK(walk_call_paths(fx.index.conn(), state, root, current, depth, EdgeConfidence::Resolved));
    EXPECT_EQ(current, std::vector<std::string>{root});
    return state;
}

// The calls form the tree r -> a -> c and r -> b, three rows in all. Each walk below varies only
// the depth or the cap over that same tree.
TEST(WalkCallPaths, DepthZeroReadsNothingAndTheBudgetLatches) {
    GraphFixture fx;
    add_calls(fx, {{"r", "a"}, {"r", "b"}, {"a", "c"}});
    {
        // Counts the statements run on the connection the walk uses. A walk that loaded the root's
        // callees and then threw them away would return the same empty state, but would show up
        // here.
        storage::testing::StatementCounter counter(fx.index.conn());
        const PathWalkState none = walk(fx, "r", 0, 500);
        EXPECT_EQ(counter.count(), 0);
        EXPECT_TRUE(none.paths.empty());
        EXPECT_EQ(none.edges_visited, 0u);
        EXPECT_FALSE(none.truncated);
    }
    // Cap 0: the first row is counted and trips the latch before it is followed.
    const PathWalkState zero = walk(fx, "r", 3, 0);
    // The counter goes up before it is compared with the cap, so a walk that was cut reports one
    // more row than its cap: 1 for cap 0, and 3 for cap 2 below.
    EXPECT_EQ(zero.edges_visited, 1u);
    EXPECT_TRUE(zero.truncated);
    EXPECT_TRUE(zero.paths.empty());
    // The tree holds exactly three rows: a cap of 3 examines them all, 2 stops at the third.
    const PathWalkState exact = walk(fx, "r", 3, 3);
    EXPECT_EQ(exact.edges_visited, 3u);
    EXPECT_FALSE(exact.truncated);
    // The walk goes depth first and records a path before extending it, so r-a comes before r-a-c,
    // and r-b comes last. Ranking by length happens later, in the tool.
    EXPECT_EQ(exact.paths, (Paths{{"r", "a"}, {"r", "a", "c"}, {"r", "b"}}));
    const PathWalkState short_by_one = walk(fx, "r", 3, 2);
    EXPECT_EQ(short_by_one.edges_visited, 3u);
    EXPECT_TRUE(short_by_one.truncated);
    // Rows are examined in the order r -> a, a -> c, r -> b. The third exceeds the cap of 2, so
    // r-b is missing while both paths found before the cut are kept.
    EXPECT_EQ(short_by_one.paths, (Paths{{"r", "a"}, {"r", "a", "c"}}));
}

// The calls r -> a -> c, r -> b -> c and c -> d let c be reached by two routes. Both routes must
// be reported in full, yet the callees of c may be loaded only once.
TEST(WalkCallPaths, ADiamondExpandsItsJoinOncePerPathAndReadsItOnce) {
    GraphFixture fx;
    add_calls(fx, {{"r", "a"}, {"r", "b"}, {"a", "c"}, {"b", "c"}, {"c", "d"}});
    const PathWalkState state = walk(fx, "r", 3, 500);
    EXPECT_EQ(state.paths, (Paths{{"r", "a"}, {"r", "a", "c"}, {"r", "a", "c", "d"}, {"r", "b"}, {"r", "b", "c"},
                                  {"r", "b", "c", "d"}}));
    // Five edges are stored but six rows are counted, because c -> d is examined once below a and
    // again below b. The budget measures work along paths, not distinct edges.
    EXPECT_EQ(state.edges_visited, 6u);
    EXPECT_EQ(state.callees.size(), 4u); // r, a, b, c; d sits at the last level and is never read
}

// A path that stops where a hook or an override dispatches, or where a function is handed on
// as a value, says so; a node the depth bound never reads says nothing.
TEST(EntityExecutionPathList, AWalkNamesTheDispatchAndTheReferencesItDidNotFollow) {
    GraphFixture fx;
    add_calls(fx, {{"r", "a"}});
    fx.index.entity({.id = "h1"}).entity({.id = "h2"}).entity({.id = "cb"});
    // One stored row with two candidates. At the resolved tier it is not followed and shows up as
    // "dynamic-dispatch" in scope_excludes; at the wider tiers it becomes the two paths through h1
    // and h2, and that entry goes away.
    fx.index.edge({.kind = "calls", .from = "a", .to = "h1", .confidence = "ambiguous",
                   .properties = R"({"candidates":["h1","h2"],"via":"hook"})", .start = 10, .end = 11});
    // A reference is not a call, so cb appears in no path at any tier. Once a has been read,
    // "reference" is listed instead.
    fx.index.edge({.kind = "references", .from = "a", .to = "cb", .start = 12, .end = 13});
    // With depth 1 the walk stops on reaching a and never reads its outgoing edges, so neither the
    // dispatch nor the reference is reported. With depth 2 a is read and both can be. The entry
    // "attribute-receiver-calls" depends on the tier alone and is absent for inferred at either
    // depth.
    struct Case {
        const char* tier;
        int depth;
        Json paths;
        Json scope_excludes;
    } cases[] = {
        {"resolved", 1, Json::parse(R"([["r","a"]])"), {"attribute-receiver-calls"}},
        {"resolved", 2, Json::parse(R"([["r","a"]])"), {"attribute-receiver-calls", "dynamic-dispatch", "reference"}},
        {"ambiguous", 2, Json::parse(R"([["r","a","h1"],["r","a","h2"],["r","a"]])"),
         {"attribute-receiver-calls", "reference"}},
        {"inferred", 2, Json::parse(R"([["r","a","h1"],["r","a","h2"],["r","a"]])"), {"reference"}},
        {"inferred", 1, Json::parse(R"([["r","a"]])"), Json::array()},
    };
    // Without write tools the inferred cases would be refused by policy before any walk. No
    // unresolved call site exists in this index, so they need no LLM either.
    fx.server.enable_write_tools = true;
    for (const auto& c : cases) {
        const Json result = fx.envelope("entity_execution_path_list",
                                        {{"id", "r"}, {"confidence", c.tier}, {"max_depth", c.depth}})["result"];
        EXPECT_EQ(result["paths"], c.paths) << c.tier << " " << c.depth;
        EXPECT_EQ(result["scope_excludes"], c.scope_excludes) << c.tier << " " << c.depth;
    }
}

// The chain a -> b -> c -> d -> e has a back edge b -> a. The first call gives no depth and stops
// at d, so the default is three hops.
TEST(EntityExecutionPathList, ChainWithACycleAcrossDepths) {
    GraphFixture fx;
    add_calls(fx, {{"a", "b"}, {"b", "a"}, {"b", "c"}, {"c", "d"}, {"d", "e"}});
    const Json whole = fx.envelope("entity_execution_path_list", {{"id", "a"}});
    EXPECT_EQ(whole["ok"], true);
    EXPECT_EQ(whole["truncated"], false);
    EXPECT_EQ(whole["truncation_reason"], nullptr);
    EXPECT_EQ(whole["stats_delta"], Json::object());
    const Json& result = whole["result"];
    // Longest path first, the reverse of the order in which the walk finds them along a chain.
    EXPECT_EQ(result["paths"], Json::parse(R"([["a","b","c","d"],["a","b","c"],["a","b"]])"));
    EXPECT_EQ(result["edge_count_visited"], 4); // b -> a counted, not followed
    EXPECT_EQ(result["root"], "a");
    EXPECT_EQ(result["scope_excludes"], Json::array({"attribute-receiver-calls"}));
    // Nodes lists each entity on the returned paths once, root included. The entity e lies one hop
    // beyond the default depth and must not appear.
    ASSERT_EQ(result["nodes"].size(), 4u);
    // The fixture gives these entities no binding and no source position, and the row must carry
    // those keys as null rather than leave them out.
    EXPECT_EQ(result["nodes"][0], Json::parse(R"({"id":"a","kind":"function","sei":null,"short_name":"a",
                                                "source_file_path":null,"source_line_end":null,"source_line_start":null})"));
    EXPECT_EQ(result["nodes"][3]["id"], "d");

    // Depth 0 is taken as 1 by the tool, unlike in the bare walk, where it reads nothing. Depth 2
    // counts a -> b, b -> a and b -> c, so three rows yield two paths. Depths 8 and 20 agree
    // because the chain ends after four hops, where all five rows have been counted.
    struct Case {
        Json max_depth;
        const char* first_path;
        int paths;
        int edges;
    } cases[] = {
        {0, R"(["a","b"])", 1, 1},
        {1, R"(["a","b"])", 1, 1},
        {2, R"(["a","b","c"])", 2, 3},
        {8, R"(["a","b","c","d","e"])", 4, 5},
        {20, R"(["a","b","c","d","e"])", 4, 5},
    };
    for (const auto& c : cases) {
        // The calls go through the tool's second name, execution_paths_from, which must answer
        // just as the first one does.
        const Json out = fx.envelope("execution_paths_from", {{"id", "a"}, {"max_depth", c.max_depth}})["result"];
        EXPECT_EQ(out["paths"].size(), static_cast<std::size_t>(c.paths)) << c.max_depth;
        EXPECT_EQ(out["paths"][0], Json::parse(c.first_path)) << c.max_depth;
        EXPECT_EQ(out["edge_count_visited"], c.edges) << c.max_depth;
    }
}

TEST(EntityExecutionPathList, RepeatsSelfCallsAndRanking) {
    GraphFixture fx;
    // A self-call, c -> d against b -> x, and b reached a second time at the ambiguous tier as
    // a candidate of another call row.
    add_calls(fx, {{"r", "b"}, {"r", "r"}, {"r", "c"}, {"c", "d"}, {"b", "x"}});
    fx.index.entity({.id = "p"});
    // The row points at p but names b as its candidate, so at the ambiguous tier it stands for a
    // call to either. Since r also calls b directly, b is then reached twice from the same caller.
    fx.index.edge({.kind = "calls", .from = "r", .to = "p", .confidence = "ambiguous",
                   .properties = R"({"candidates":["b"]})", .start = 40, .end = 41});
    const Json resolved = fx.envelope("entity_execution_path_list", {{"id", "r"}, {"max_depth", 2}})["result"];
    // Paths of equal length are ordered by their ids, so r-b-x precedes r-c-d and r-b precedes
    // r-c.
    EXPECT_EQ(resolved["paths"], Json::parse(R"([["r","b","x"],["r","c","d"],["r","b"],["r","c"]])"));
    EXPECT_EQ(resolved["edge_count_visited"], 5); // the self-call counted, followed nowhere
    const Json result = fx.envelope("entity_execution_path_list",
                                    {{"id", "r"}, {"max_depth", 2}, {"confidence", "ambiguous"}})["result"];
    // Paths are not deduplicated: b is reached by the direct call and as a candidate, so r-b and
    // r-b-x each appear twice. Sorting brings the equal ones together, although the walk finds the
    // second pair only after it has finished with c.
    EXPECT_EQ(result["paths"], Json::parse(R"([["r","b","x"],["r","b","x"],["r","c","d"],["r","b"],["r","b"],
                                               ["r","c"],["r","p"]])"));
    // Five rows as at the resolved tier, plus p, plus b as a candidate, plus b -> x examined again
    // below that second b.
    EXPECT_EQ(result["edge_count_visited"], 8);

    GraphFixture none;
    add_calls(none, {{"a", "b"}});
    const Json leaf = none.envelope("entity_execution_path_list", {{"id", "b"}});
    // A root without callees is an ordinary answer, not an error. As no path exists, nodes is
    // empty too, so even the root gets no node row; it is named only by its id in "root".
    EXPECT_EQ(leaf["result"], Json::parse(R"({"edge_count_visited":0,"nodes":[],"paths":[],"root":"b",
                                              "scope_excludes":["attribute-receiver-calls"]})"));
    EXPECT_EQ(leaf["truncated"], false);
}

TEST(EntityExecutionPathList, TheEdgeCapWinsOverThePathCap) {
    GraphFixture fx;
    // One transaction for the whole build avoids a commit per row. It has to be committed before
    // the tool is called, because the server reads through its own pool of connections and would
    // not see uncommitted rows.
    fx.index.sql("BEGIN");
    fx.index.entity({.id = "root"});
    // These three have no edges in the first half and so change nothing there. The second half
    // links them to the leaves.
    for (const char* deep : {"z1", "z2", "z3"}) fx.index.entity({.id = deep});
    for (int m = 0; m < 20; ++m) {
        const std::string mid = fmt::format("m{:02}", m);
        fx.index.entity({.id = mid});
        fx.index.edge({.kind = "calls", .from = "root", .to = mid});
        for (int l = 0; l < 11; ++l) {
            const std::string leaf = fmt::format("{}l{:02}", mid, l);
            fx.index.entity({.id = leaf});
            fx.index.edge({.kind = "calls", .from = mid, .to = leaf});
        }
    }
    fx.index.sql("COMMIT");
    const Json paths = fx.envelope("entity_execution_path_list", {{"id", "root"}});
    EXPECT_EQ(paths["truncated"], true);
    EXPECT_EQ(paths["truncation_reason"], "path-cap");
    // Twenty calls from the root plus 20 times 11 from the middle level. Each row also yields a
    // path, so 240 paths are found and 200 returned; the edge count is not cut along with them.
    EXPECT_EQ(paths["result"]["edge_count_visited"], 240);
    ASSERT_EQ(paths["result"]["paths"].size(), 200u);
    EXPECT_EQ(paths["result"]["paths"][0], Json::parse(R"(["root","m00","m00l00"])"));
    // 220 two-hop paths rank before every one-hop path; the 200th is m18's second leaf.
    EXPECT_EQ(paths["result"]["paths"][199], Json::parse(R"(["root","m18","m18l01"])"));

    // Every leaf calling the same three: reached again, counted again, until the 501st row.
    fx.index.sql("BEGIN");
    // Each middle entity now costs 45 rows: its own, 11 leaves, and 33 calls to the z entities.
    // The full walk would need 20 times 45, or 900.
    for (int m = 0; m < 20; ++m)
        for (int l = 0; l < 11; ++l)
            for (const char* deep : {"z1", "z2", "z3"})
                fx.index.edge({.kind = "calls", .from = fmt::format("m{:02}l{:02}", m, l), .to = deep});
    fx.index.sql("COMMIT");
    const Json capped = fx.envelope("entity_execution_path_list", {{"id", "root"}});
    // The 500 rows followed before the cut give 500 paths, so the path cap applies as well and
    // only 200 come back. Just one reason can be reported, and the edge cap takes precedence
    // because the walk itself was left incomplete.
    EXPECT_EQ(capped["truncation_reason"], "edge-cap");
    EXPECT_EQ(capped["result"]["edge_count_visited"], 501);
    EXPECT_EQ(capped["result"]["paths"].size(), 200u);
    EXPECT_EQ(capped["result"]["paths"][0], Json::parse(R"(["root","m00","m00l00","z1"])"));
}

TEST(EntityExecutionPathList, TiersMissingEndsAndScopeExcludes) {
    GraphFixture fx;
    for (const char* id : {"r", "B", "C"}) fx.index.entity({.id = id, .content_hash = "h"});
    // A single row whose candidates are listed as C before B. It is invisible at the resolved tier
    // and gives two paths at the wider ones.
    fx.index.edge({.kind = "calls", .from = "r", .to = "B", .confidence = "ambiguous",
                   .properties = R"({"candidates":["C","B"]})"});
    // The target "gone" has no entity row, so the insert would break the foreign key. Enforcement
    // is switched off for this one edge and then restored.
    fx.index.sql("PRAGMA foreign_keys = OFF");
    fx.index.edge({.kind = "calls", .from = "r", .to = "gone"});
    fx.index.sql("PRAGMA foreign_keys = ON");
    fx.index.binding("quillmark:eid:7", "r", "alive");

    // The root may be given by its bound identifier. The answer names the entity's own id as
    // "root" and puts the bound identifier in the node's "sei".
    const Json resolved = fx.envelope("entity_execution_path_list", {{"id", "quillmark:eid:7"}})["result"];
    EXPECT_EQ(resolved["root"], "r");
    EXPECT_EQ(resolved["paths"], Json::parse(R"([["r","gone"]])")); // kept, without a node row
    ASSERT_EQ(resolved["nodes"].size(), 1u);
    EXPECT_EQ(resolved["nodes"][0]["sei"], "quillmark:eid:7");

    // The caller_hash equals the content_hash given to r above, which ties the site to the current
    // text of r. Its presence adds "unresolved-static-calls" to the excludes below.
    fx.index.site({.caller = "r", .caller_hash = "h", .key = "k1", .callee_expr = "obj.run"});
    const Json ambiguous =
        fx.envelope("entity_execution_path_list", {{"id", "r"}, {"confidence", "ambiguous"}})["result"];
    // Ids compare by byte, so the upper-case B and C come before "gone", whatever the order in the
    // candidate list.
    EXPECT_EQ(ambiguous["paths"], Json::parse(R"([["r","B"],["r","C"],["r","gone"]])"));
    // The candidates B and C count separately although they come from one stored edge; "gone" is
    // the third.
    EXPECT_EQ(ambiguous["edge_count_visited"], 3);
    EXPECT_EQ(ambiguous["scope_excludes"], Json::array({"attribute-receiver-calls", "unresolved-static-calls"}));

    // With write tools on, the inferred tier asks for the root's inferred edges first: its
    // unresolved site with no cached answer cannot be asked about without LLM state, and a
    // cached answer cannot be written without the writer.
    fx.server.enable_write_tools = true;
    const Json inferred = fx.envelope("entity_execution_path_list", {{"id", "r"}, {"confidence", "inferred"}});
    EXPECT_EQ(inferred["ok"], false);
    EXPECT_EQ(inferred["error"],
              Json({{"code", "llm-disabled"},
                    {"message", "LLM inferred-edge dispatch is disabled and no cache row is available"},
                    {"retryable", false}}));
    // The cached answer carries the id and content hash of r, so the call gets past the
    // missing-answer refusal and fails at the next step instead, where the answer would have to be
    // written.
    fx.index.sql("INSERT INTO inferred_edge_cache VALUES ('r', 'h', 'anthropic/claude-sonnet-4.6', "
                 "'inferred-calls-v1', '{}', 0.0, 0, 'unix:1', 'unix:1')");
    EXPECT_EQ(fx.envelope("entity_execution_path_list", {{"id", "r"}, {"confidence", "inferred"}})["error"]["message"],
              "LLM inferred-edge dispatch is disabled and no writer is available");
    // Nothing to infer anywhere: the walk follows every tier with all thirteen counters at zero.
    fx.index.sql("DELETE FROM entity_unresolved_call_sites");
    const Json walked = fx.envelope("entity_execution_path_list", {{"id", "r"}, {"confidence", "inferred"}});
    ASSERT_EQ(walked["ok"], true) << walked;
    EXPECT_EQ(walked["result"]["paths"], Json::parse(R"([["r","B"],["r","C"],["r","gone"]])"));
    EXPECT_EQ(walked["result"]["scope_excludes"], Json::array());
    EXPECT_EQ(walked["stats_delta"], inferred_stats_delta({}));
    // An unknown root gets the ordinary not-found envelope at the inferred tier as well.
    EXPECT_EQ(fx.envelope("entity_execution_path_list", {{"id", "nobody"}, {"confidence", "inferred"}}),
              entity_not_found_envelope("nobody"));
}

// Each case with several bad arguments shows which check comes first: id, then max_depth, then
// confidence. The policy check precedes them all, since an id of 7 together with confidence "all"
// is answered with the policy text.
TEST(EntityExecutionPathList, RefusalsInReadingOrder) {
    GraphFixture fx;
    add_calls(fx, {{"a", "b"}});
    const std::string policy = "confidence=inferred/all is disabled by MCP tool policy because it may call an LLM and "
                               "write inferred-edge cache rows";
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", ""}, {"max_depth", -1}}, "id must be a non-empty string"},
        {{{"id", "a"}, {"max_depth", -1}, {"confidence", 3}}, "max_depth must be a non-negative integer"},
        {{{"id", "a"}, {"max_depth", nullptr}}, "max_depth must be a non-negative integer"},
        {{{"id", "a"}, {"max_depth", 2.5}}, "max_depth must be a non-negative integer"},
        {{{"id", "a"}, {"max_depth", "3"}}, "max_depth must be a non-negative integer"},
        {{{"id", "a"}, {"confidence", 3}}, "confidence must be a string"},
        {{{"id", "a"}, {"confidence", "maybe"}}, "confidence must be one of resolved, ambiguous, inferred"},
        {{{"id", "a"}, {"confidence", "inferred"}}, policy},
        {{{"id", 7}, {"confidence", "all"}}, policy},
        {{{"id", "a"}, {"limit", 5}}, "unknown argument for entity_execution_path_list: limit"},
        {{{"id", "a"}, {"max_depth", 18446744073709551615ull}}, "answered"},
    };
    // The last case passes the largest unsigned 64-bit integer as max_depth. It must be accepted
    // and clamped, so the helper returns "answered" instead of a message.
    for (const auto& [arguments, text] : cases)
        EXPECT_EQ(fx.refusal("entity_execution_path_list", arguments), text) << arguments;
    // With write tools on, the policy no longer hides the value check, and "all" turns out not to
    // be a tier this tool knows. Only the three listed names are accepted.
    fx.server.enable_write_tools = true;
    EXPECT_EQ(fx.refusal("execution_paths_from", {{"id", "a"}, {"confidence", "all"}}),
              "confidence must be one of resolved, ambiguous, inferred");
    // An id that is well formed but unknown is not an invalid argument: the call is answered, and
    // the error sits in the envelope.
    EXPECT_EQ(fx.envelope("entity_execution_path_list", {{"id", "nobody"}}), entity_not_found_envelope("nobody"));
}

} // namespace
} // namespace quillmark::mcp
