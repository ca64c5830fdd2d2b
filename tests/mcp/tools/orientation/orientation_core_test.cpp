// The orientation core on small indexes: buckets cut to their ten smallest ids, the not-found
// and blocked outcomes, the source facts, the unresolved-call signals and the path walk's caps.
#include "mcp/tools/orientation/orientation_core.h"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/tools/graph/graph_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::orientation {
namespace {

using base::Json;
using mcp::testing::GraphFixture;

// Builds small graphs and checks what orientation_core reports about one primary entity, found by
// id, by SEI or by file and line. Each test writes entities and edges into a GraphFixture, then
// runs a request through core and reads the body together with the fields beside it, such as
// omitted and truncation_reason. The names listed here are the neighbour lists that are cut and
// have an omitted count; container is a single entity and is not among them.
const char* const kBuckets[] = {"callees",       "callers",        "contained",    "imports_in",   "imports_out",
                                "references_in", "references_out", "relations_in", "relations_out"};

// The reference may be an entity id or an SEI. The default caps are far above what these small
// graphs reach, so a test that wants a cut passes its own.
OrientationCoreRequest by_entity(const std::string& reference, std::uint64_t edge_cap = 500,
                                 std::uint64_t path_cap = 200) {
    OrientationCoreRequest request;
    request.lookup = OrientationLookup::ByEntity;
    request.entity = reference;
    request.edge_cap = edge_cap;
    request.path_cap = path_cap;
    return request;
}

// Takes the request by value, so setting the project root does not touch the caller's copy. On
// failure it records the error and returns an empty result, which lets the test go on to its own
// checks.
OrientationCoreResult core(GraphFixture& fx, OrientationCoreRequest request) {
    request.project_root = fx.index.dir();
    auto out = orientation_core(fx.index.conn(), request);
    EXPECT_TRUE(out.ok()) << out.error().message();
    return out.ok() ? std::move(out).value() : OrientationCoreResult{};
}

TEST(OrientationCore, AnEntityWithoutEdgesHasEveryBucketEmpty) {
    GraphFixture fx;
    // The end line lies before the start line on purpose, to see what becomes of the line count.
    fx.index.entity({.id = "py:function:lonely", .line_start = 9, .line_end = 4, .content_hash = "h1"});
    const OrientationCoreResult out = core(fx, by_entity("py:function:lonely"));
    EXPECT_EQ(out.primary_id, "py:function:lonely");
    EXPECT_EQ(out.primary_kind, "function");
    EXPECT_EQ(out.truncation_reason, std::nullopt);
    EXPECT_TRUE(out.by_id);
    // Never analysed is not the same as stale: the flag stays false while freshness says
    // never_analyzed.
    EXPECT_FALSE(out.stale);
    EXPECT_FALSE(out.sei_populated);
    // Together with the loop below this proves that omitted holds the nine bucket names and no
    // other key, each with an explicit zero.
    ASSERT_EQ(out.omitted.size(), 9u);
    const Json& neighbors = out.body["neighbors"];
    for (const char* bucket : kBuckets) {
        EXPECT_EQ(neighbors[bucket], Json::array()) << bucket;
        EXPECT_EQ(out.omitted[bucket], 0) << bucket;
    }
    // Null rather than an empty list, because an entity has at most one container.
    EXPECT_EQ(neighbors["container"], nullptr);
    // The index holds no unresolved call site, so only the standing exclusion is listed; a later
    // test adds the second.
    EXPECT_EQ(neighbors["scope_excludes"], Json::array({"attribute-receiver-calls"}));
    EXPECT_EQ(neighbors["unresolved_name_matches"], 0);
    EXPECT_EQ(neighbors["next_action"], nullptr);
    // A lookup without calls still gets the full path section, with its root and zero counts,
    // unlike the null section of a lookup that finds nothing.
    EXPECT_EQ(out.body["execution_paths"], (Json{{"edge_count_visited", 0},
                                                 {"nodes", Json::array()},
                                                 {"paths", Json::array()},
                                                 {"root", "py:function:lonely"},
                                                 {"truncated", false},
                                                 {"truncation_reason", nullptr}}));
    // The end before the start gives no line count.
    EXPECT_EQ(out.body["source"], (Json{{"content_hash", "h1"},
                                       {"line_count", nullptr},
                                       {"source_file_path", nullptr},
                                       {"source_line_end", 4},
                                       {"source_line_start", 9}}));
    EXPECT_EQ(out.body["primary_entity"]["id"], "py:function:lonely");
    EXPECT_EQ(out.body["entity_context"]["match_reason"], "entity");
    // Set only for lookups by file and line; here there was no line to echo.
    EXPECT_EQ(out.body["entity_context"]["query_line"], nullptr);
    // An index without a completed run has never been analysed.
    EXPECT_EQ(out.freshness, (Json{{"degraded", false},
                                   {"last_analyzed_at", nullptr},
                                   {"scan_truncated", false},
                                   {"staleness", "never_analyzed"}}));
    EXPECT_EQ(out.body["entity_context"]["freshness"], out.freshness);
}

// Covers the cut at ten, the omitted count, and the difference between container, contained and
// relations.
TEST(OrientationCore, BucketsKeepTheirTenSmallestIdsAndCountTheRest) {
    GraphFixture fx;
    fx.index.entity({.id = "m", .kind = "module"});
    fx.index.entity({.id = "t", .parent = "m", .line_start = 3, .line_end = 7});
    // Twelve callers written in descending id order.
    for (int i = 11; i >= 0; --i) {
        // Padding to two digits makes text order match number order; unpadded, c10 and c11 would
        // sort before c2.
        const std::string caller = fmt::format("c{:02}", i);
        fx.index.entity({.id = caller});
        // The byte range depends on i, so a row can be tied to its edge: c00 gets 100 to 101 and
        // c11 gets 89 to 90.
        fx.index.edge({.kind = "calls", .from = caller, .to = "t", .start = 100 - i, .end = 101 - i});
    }
    fx.index.entity({.id = "k1", .parent = "t"}).edge({.kind = "contains", .from = "t", .to = "k1"});
    fx.index.entity({.id = "s1"}).edge({.kind = "inherits_from", .from = "t", .to = "s1"});
    // An ambiguous relation is left out: the core follows resolved edges only.
    fx.index.entity({.id = "s2"}).edge({.kind = "implements", .from = "t", .to = "s2", .confidence = "ambiguous"});

    const OrientationCoreResult out = core(fx, by_entity("t"));
    const Json& callers = out.body["neighbors"]["callers"];
    ASSERT_EQ(callers.size(), 10u);
    std::vector<std::string> ids;
    for (const auto& row : callers) ids.push_back(row["entity"]["id"]);
    // The smallest ids were written last, so a cut made in insertion order would keep c11 to c02
    // and fail.
    EXPECT_EQ(ids, (std::vector<std::string>{"c00", "c01", "c02", "c03", "c04", "c05", "c06", "c07", "c08", "c09"}));
    EXPECT_EQ(callers[0]["source_byte_start"], 100);
    // Twelve callers less the ten shown.
    EXPECT_EQ(out.omitted["callers"], 2);
    EXPECT_EQ(out.omitted["contained"], 0);
    // The test gives t the parent m and writes no contains edge for that pair, whereas k1 below t
    // gets both.
    EXPECT_EQ(out.body["neighbors"]["container"]["id"], "m");
    EXPECT_EQ(out.body["neighbors"]["contained"][0]["id"], "k1");
    // Just the inherits_from edge remains of the two written; the ambiguous one to s2 is gone.
    ASSERT_EQ(out.body["neighbors"]["relations_out"].size(), 1u);
    EXPECT_EQ(out.body["neighbors"]["relations_out"][0]["kind"], "inherits_from");
    EXPECT_EQ(out.body["source"]["line_count"], 5);
}

// Not finding anything is an ordinary result. The sections are null instead of empty, and omitted
// is an empty object instead of nine zeros, so callers can tell it from an entity without edges.
TEST(OrientationCore, NothingFoundByIdOrAtALineIsNoError) {
    GraphFixture fx;
    const OrientationCoreResult by_id = core(fx, by_entity("py:function:none"));
    EXPECT_TRUE(by_id.by_id);
    EXPECT_EQ(by_id.primary_id, std::nullopt);
    EXPECT_EQ(by_id.omitted, Json::object());
    EXPECT_EQ(by_id.body["primary_entity"], nullptr);
    EXPECT_EQ(by_id.body["neighbors"], nullptr);
    EXPECT_EQ(by_id.body["source"], nullptr);
    EXPECT_EQ(by_id.body["execution_paths"], nullptr);
    EXPECT_EQ(by_id.body["entity_context"]["match_reason"], "no_match");

    // Built by hand because by_entity sets the other kind of lookup.
    OrientationCoreRequest at_line;
    at_line.lookup = OrientationLookup::ByFileLine;
    at_line.file = "/p/a.py";
    at_line.line = 4;
    const OrientationCoreResult none = core(fx, at_line);
    EXPECT_FALSE(none.by_id);
    EXPECT_EQ(none.primary_id, std::nullopt);
    // The line asked for is echoed even though nothing was found there.
    EXPECT_EQ(none.body["entity_context"]["query_line"], 4);
}

TEST(OrientationCore, ALineInsideAMethodNamesItWithItsClassAmongTheCandidates) {
    GraphFixture fx;
    fx.index.entity({.id = "py:class:a.C", .kind = "class", .path = "/p/a.py", .line_start = 1, .line_end = 20});
    fx.index.entity({.id = "py:function:a.C.f", .parent = "py:class:a.C", .path = "/p/a.py", .line_start = 5,
                     .line_end = 8});
    OrientationCoreRequest request;
    request.lookup = OrientationLookup::ByFileLine;
    request.file = "/p/a.py";
    request.line = 6;
    const OrientationCoreResult out = core(fx, request);
    EXPECT_EQ(out.primary_id, "py:function:a.C.f");
    EXPECT_FALSE(out.by_id);
    EXPECT_EQ(out.body["entity_context"]["query_line"], 6);
    // The class is not lost: it leads the containing stack and is also the method's container.
    EXPECT_EQ(out.body["entity_context"]["containing_stack"][0]["id"], "py:class:a.C");
    EXPECT_EQ(out.body["neighbors"]["container"]["id"], "py:class:a.C");
}

// A blocked primary is a successful result without a body. The reason, the freshness and
// sei_populated are still filled in, but not even the primary's id is given.
TEST(OrientationCore, ABlockedPrimaryEndsAfterItsBlockReason) {
    GraphFixture fx;
    fx.index.entity({.id = "py:function:secret", .properties = R"({"briefing_blocked":"unscanned_source"})"});
    // The request goes by SEI, so the block has to hold after the reference is resolved to the
    // entity.
    fx.index.binding("quillmark:eid:00000000000000000000000000000001", "py:function:secret", "alive");
    const OrientationCoreResult out = core(fx, by_entity("quillmark:eid:00000000000000000000000000000001"));
    EXPECT_EQ(out.briefing_blocked_reason, "unscanned_source");
    EXPECT_EQ(out.body, nullptr);
    EXPECT_EQ(out.primary_id, std::nullopt);
    EXPECT_EQ(out.omitted, Json::object());
    EXPECT_TRUE(out.sei_populated);
    EXPECT_TRUE(out.freshness.contains("staleness"));
}

// Blocking a neighbour does not remove its row; the caller still sees that one exists and why it
// is withheld.
TEST(OrientationCore, ABlockedNeighbourWithASecretLikeIdSortsFirstWithItsIdWithheld) {
    GraphFixture fx;
    const std::string secret = "py:function:Zq8Lr2Vx9Kp4Tn7Wm3Yb6Hc1";
    fx.index.entity({.id = "t"});
    fx.index.entity({.id = "a"}).edge({.kind = "calls", .from = "a", .to = "t"});
    fx.index.entity({.id = secret, .properties = R"({"briefing_blocked":"secret_in_file"})"});
    fx.index.edge({.kind = "calls", .from = secret, .to = "t"});
    const Json callers = core(fx, by_entity("t")).body["neighbors"]["callers"];
    ASSERT_EQ(callers.size(), 2u);
    // By its real id this row would sort after a, since "py" follows "a"; it comes first because
    // the order is taken with the id withheld.
    EXPECT_EQ(callers[0]["entity"]["id"], nullptr);
    EXPECT_EQ(callers[0]["entity"]["briefing_blocked"], "secret_in_file");
    EXPECT_EQ(callers[1]["entity"]["id"], "a");
}

TEST(OrientationCore, TheIndexWideUnresolvedSiteTestAndTheNameMatchHint) {
    GraphFixture fx;
    fx.index.entity({.id = "py:function:m.target", .short_name = "target"});
    fx.index.entity({.id = "py:function:m.other", .content_hash = "h"});
    // The caller hash equals the content hash of m.other, and the callee expression equals the
    // short name of m.target. The call stays unresolved, so it is no edge and cannot show up among
    // the callers.
    fx.index.site({.caller = "py:function:m.other", .caller_hash = "h", .key = "k", .callee_expr = "target"});
    const Json neighbors = core(fx, by_entity("py:function:m.target")).body["neighbors"];
    // The site's caller is a different entity from the primary; one unresolved site in the index
    // is enough to add the second exclusion.
    EXPECT_EQ(neighbors["scope_excludes"], Json::array({"attribute-receiver-calls", "unresolved-static-calls"}));
    EXPECT_EQ(neighbors["unresolved_name_matches"], 1);
    // The hint carries the id and role to pass on, so the caller can list the sites without
    // building the request.
    EXPECT_EQ(neighbors["next_action"],
              "1 unresolved call site(s) name-match this entity and are NOT in `callers`; list them with "
              "entity_call_site_list id=py:function:m.target role=callee");
}

// A chain of five with one loop back to the root, used to check depth, cycles, counting and both
// caps.
TEST(OrientationCore, PathsWalkThreeLevelsAndStopAtTheCaps) {
    GraphFixture fx;
    for (const char* id : {"a", "b", "c", "d", "e"}) fx.index.entity({.id = id});
    const std::pair<const char*, const char*> calls[] = {{"a", "b"}, {"b", "a"}, {"b", "c"}, {"c", "d"}, {"d", "e"}};
    for (const auto& [from, to] : calls) fx.index.edge({.kind = "calls", .from = from, .to = to});
    const OrientationCoreResult out = core(fx, by_entity("a"));
    const Json& paths = out.body["execution_paths"];
    // Three calls deep reaches d, so e is missing. Longer paths come before their own prefixes: a
    // path is added after the paths that extend it.
    EXPECT_EQ(paths["paths"], Json::array({Json::array({"a", "b", "c", "d"}), Json::array({"a", "b", "c"}),
                                           Json::array({"a", "b"})}));
    // The edges a-b, b-a, b-c and c-d are counted. The one back to a adds no path, as a is already
    // on it, and d-e lies beyond the depth limit.
    EXPECT_EQ(paths["edge_count_visited"], 4);
    EXPECT_EQ(paths["nodes"].size(), 4u);
    EXPECT_EQ(out.truncation_reason, std::nullopt);

    // With a cap of 2 the count reaches 3, because the edge that goes over the cap is counted
    // before the walk stops.
    const OrientationCoreResult edge_cut = core(fx, by_entity("a", 2));
    EXPECT_EQ(edge_cut.truncation_reason, "edge-cap");
    EXPECT_EQ(edge_cut.body["execution_paths"]["edge_count_visited"], 3);
    EXPECT_EQ(edge_cut.body["execution_paths"]["truncated"], true);
    EXPECT_EQ(edge_cut.body["execution_paths"]["truncation_reason"], "edge-cap");
    // The buckets are not cut by the walk's caps.
    EXPECT_EQ(edge_cut.omitted["callees"], 0);

    // The edge cap is the default, repeated only to reach the third parameter. With room for one
    // path, the deepest is kept because it is the first one added.
    const OrientationCoreResult path_cut = core(fx, by_entity("a", 500, 1));
    EXPECT_EQ(path_cut.truncation_reason, "path-cap");
    EXPECT_EQ(path_cut.body["execution_paths"]["paths"], Json::array({Json::array({"a", "b", "c", "d"})}));
}

// Runs the same core through the server's pool instead of a connection handed in by the test, so
// the helper above cannot be used.
TEST(OrientationCoreTask, RunsOnAPooledConnection) {
    GraphFixture fx;
    fx.index.entity({.id = "x"});
    OrientationCoreRequest request = by_entity("x");
    // Set by hand here, since this call does not go through core.
    request.project_root = fx.index.dir();
    auto out = orientation_core_task(fx.server.pool, request);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out->primary_id, "x");
}

} // namespace
} // namespace quillmark::mcp::tools::orientation
