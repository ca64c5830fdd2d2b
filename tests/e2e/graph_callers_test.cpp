// The caller, call-site, neighbourhood and execution-path tools as an agent meets them over
// `quillmark serve`: callers paged over a real index, the unresolved-call hint and where it
// points, the neighbourhood cut to one row per bucket, a subject withheld from briefings, and
// the call paths leaving an entity.
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.h"
#include "support/must.h"
#include "support/project_index.h"
#include "support/temp_dir.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using base::Json;

// The last segment, target, is the name that the unresolved call expressions in add_callers end
// with.
constexpr const char* kCallersTarget = "python:function:app.core.target";

// ?1 fills both the id and the name. The content hash is 'h' in each row, the same value
// add_callers writes as the caller's hash of a call site, so the two columns agree.
void insert_entity(storage::Connection& conn, const std::string& id, const std::string& short_name,
                   const std::string& properties = "{}") {
    auto stmt = must(conn.prepare("INSERT INTO entities (id, plugin_id, kind, name, short_name, content_hash, "
                                  "properties, created_at, updated_at) VALUES (?1, 'python', 'function', ?1, ?2, 'h', ?3, "
                                  "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')"),
                     "prepare entity");
    must(stmt.bind_all(id, short_name, properties), "bind entity");
    must(stmt.execute(), "insert entity");
}

// The tests insert the entities at both ends before they add an edge between them.
void insert_edge(storage::Connection& conn, const std::string& kind, const std::string& from, const std::string& to) {
    auto stmt = must(conn.prepare("INSERT INTO edges (kind, from_id, to_id) VALUES (?1, ?2, ?3)"), "prepare edge");
    must(stmt.bind_all(kind, from, to), "bind edge");
    must(stmt.execute(), "insert edge");
}

// 120 callers of the target, and three unresolved sites in one of them that name-match it.
void add_callers(const ProjectIndex& index) {
    auto conn = index.connect();
    // One transaction for the whole batch; without it SQLite would commit each of the more than
    // 240 inserts by itself.
    must(conn.execute_batch("BEGIN"), "begin");
    insert_entity(conn, kCallersTarget, "target");
    for (int i = 0; i < 120; ++i) {
        // Three padded digits make text order equal number order, so c099 comes before c100. The
        // paging test counts on c000 being the first caller and c119 the last.
        const std::string caller = fmt::format("python:function:app.callers.c{:03}", i);
        insert_entity(conn, caller, fmt::format("c{:03}", i));
        insert_edge(conn, "calls", caller, kCallersTarget);
    }
    // The expression serves as site key and callee text alike. The keys keep the three rows apart,
    // since their ordinal and byte range are the same.
    for (const char* expr : {"self.target", "target", "core.target"}) {
        auto stmt = must(conn.prepare("INSERT INTO entity_unresolved_call_sites (caller_entity_id, caller_content_hash, "
                                      "site_key, site_ordinal, source_byte_start, source_byte_end, callee_expr, "
                                      "created_at) VALUES ('python:function:app.callers.c000', 'h', ?1, 0, 0, 1, ?1, "
                                      "'2026-01-01T00:00:00.000Z')"),
                         "prepare site");
        must(stmt.bind_all(std::string(expr)), "bind site");
        must(stmt.execute(), "insert site");
    }
    must(conn.execute_batch("COMMIT"), "commit");
}

// Follows the cursor through 120 callers at 50 a page, then asks the tool named in the hint for
// the sites it promises.
TEST(ServeGraphTools, CallersPageByCursorAndPointAtTheUnresolvedSites) {
    ProjectIndex index;
    add_callers(index);
    // Each cursor is the offset that the page before reports as next_cursor. The third page is
    // asked for under the name callers_of, which has to give the same shape of result.
    const auto envelopes = serve_tool_envelopes(index.project, {
        {"entity_callers_list", {{"id", kCallersTarget}, {"limit", 50}}},
        {"entity_callers_list", {{"id", kCallersTarget}, {"limit", 50}, {"cursor", "50"}}},
        {"callers_of", {{"id", kCallersTarget}, {"limit", 50}, {"cursor", "100"}}},
        {"entity_call_site_list", {{"id", kCallersTarget}, {"role", "callee"}}},
    });
    ASSERT_EQ(envelopes.size(), 4u);
    // 50 + 50 + 20 rows make up the 120 callers, and a null cursor marks the last page.
    const std::pair<std::size_t, Json> pages[] = {{50, "50"}, {50, "100"}, {20, nullptr}};
    for (std::size_t i = 0; i < 3; ++i) {
        const Json& result = envelopes[i]["result"];
        EXPECT_EQ(result["callers"].size(), pages[i].first) << i;
        EXPECT_EQ(result["next_cursor"], pages[i].second) << i;
        // The count belongs to the entity, not to the page, so it is 3 on each page, and
        // traversal_complete below stays false even on the last.
        EXPECT_EQ(result["unresolved_name_matches"], 3) << i;
        EXPECT_EQ(result["next_action"],
                  std::string("3 unresolved call site(s) name-match this entity and are NOT in `callers`; list them "
                              "with entity_call_site_list id=") + kCallersTarget + " role=callee");
        EXPECT_EQ(result["scope_excludes"], Json::array({"attribute-receiver-calls", "unresolved-static-calls"}));
        EXPECT_EQ(result["traversal_complete"], false);
        EXPECT_EQ(result["unresolved_candidates"].size(), 3u);
    }
    EXPECT_EQ(envelopes[0]["result"]["callers"][0]["entity"]["id"], "python:function:app.callers.c000");
    // The last page starts at offset 100, so its row 19 is caller 119.
    EXPECT_EQ(envelopes[2]["result"]["callers"][19]["entity"]["id"], "python:function:app.callers.c119");
    // Where the hint points: the same three sites, and the 120 resolved ones.
    const Json& sites = envelopes[3]["result"];
    EXPECT_EQ(sites["unresolved_sites"].size(), 3u);
    EXPECT_EQ(sites["sites"].size(), 120u);
}

TEST(ServeGraphTools, NeighbourhoodCutToOneRowPerBucketAndABlockedSubject) {
    ProjectIndex index;
    add_callers(index);
    {
        // The connection lives in a scope of its own so that it is closed before the server opens
        // the same store.
        auto conn = index.connect();
        insert_entity(conn, "python:function:app.core.callee", "callee");
        insert_edge(conn, "calls", kCallersTarget, "python:function:app.core.callee");
        // The block is a key in the properties JSON. The entity is otherwise an ordinary row, so
        // the refusal below comes from that key.
        insert_entity(conn, "python:function:app.secret", "secret", R"({"briefing_blocked":"unscanned_source"})");
    }
    // A limit of 0 does not empty the buckets: the callee is still expected in its bucket below.
    const auto envelopes = serve_tool_envelopes(index.project, {
        {"entity_neighborhood_get", {{"id", kCallersTarget}, {"limit", 0}}},
        {"neighborhood", {{"id", "python:function:app.secret"}}},
    });
    const Json& result = envelopes[0]["result"];
    ASSERT_EQ(result["truncated"].size(), 9u);
    // The keys of "truncated" are the bucket names themselves, so the loop also covers buckets
    // that this test never names.
    for (const auto& [bucket, cut] : result["truncated"].items()) EXPECT_LE(result[bucket].size(), 1u) << bucket;
    // 120 callers cut to one row set the flag, while the single callee fits and leaves its flag
    // false.
    EXPECT_EQ(result["truncated"]["callers"], true);
    EXPECT_EQ(result["truncated"]["callees"], false);
    EXPECT_EQ(result["callees"][0]["entity"]["id"], "python:function:app.core.callee");
    EXPECT_EQ(result["unresolved_name_matches"], 3);
    // The envelope has a "truncated" of its own, which stays false although a bucket was cut.
    EXPECT_EQ(envelopes[0]["truncated"], false);
    // Comparing the whole object means that one extra field about the withheld entity would fail
    // the test.
    EXPECT_EQ(envelopes[1]["result"],
              Json({{"available", false},
                    {"briefing_blocked", "unscanned_source"},
                    {"remediation",
                     "Entity source file was not covered by the pre-ingest secret scan. Re-run with scanner coverage "
                     "for that path or fix the plugin source path before requesting a summary."}}));
}

// The graph is target to step, step to leaf, and step back to target. The 120 callers point into
// the target and so add nothing to the paths leaving it.
TEST(ServeGraphTools, ExecutionPathsRankedWithTheirNodesAndRefusals) {
    ProjectIndex index;
    add_callers(index);
    {
        auto conn = index.connect();
        insert_entity(conn, "python:function:app.core.step", "step");
        insert_entity(conn, "python:function:app.core.leaf", "leaf");
        insert_edge(conn, "calls", kCallersTarget, "python:function:app.core.step");
        insert_edge(conn, "calls", "python:function:app.core.step", "python:function:app.core.leaf");
        insert_edge(conn, "calls", "python:function:app.core.step", kCallersTarget);
    }
    // The second call asks for a depth of 0, and the third passes an argument this tool does not
    // take.
    const auto envelopes = serve_tool_envelopes(index.project, {
        {"entity_execution_path_list", {{"id", kCallersTarget}}},
        {"execution_paths_from", {{"id", kCallersTarget}, {"max_depth", 0}}},
        {"entity_execution_path_list", {{"id", kCallersTarget}, {"limit", 5}}},
    });
    ASSERT_EQ(envelopes.size(), 3u);
    const Json& all = envelopes[0]["result"];
    // The longer path comes first, and its two-node beginning is listed as a path in its own
    // right.
    EXPECT_EQ(all["paths"], Json::array({Json::array({kCallersTarget, "python:function:app.core.step",
                                                      "python:function:app.core.leaf"}),
                                         Json::array({kCallersTarget, "python:function:app.core.step"})}));
    EXPECT_EQ(all["edge_count_visited"], 3); // the call back into the root counted, not followed
    // The two paths mention five nodes, but each entity is listed once, which leaves three.
    ASSERT_EQ(all["nodes"].size(), 3u);
    // The node list does not follow path order: leaf ends the longest path and yet stands first.
    EXPECT_EQ(all["nodes"][0]["short_name"], "leaf");
    EXPECT_EQ(all["scope_excludes"], Json::array({"attribute-receiver-calls", "unresolved-static-calls"}));
    EXPECT_EQ(envelopes[0]["truncated"], false);
    // Even at depth 0 the walk takes one edge, so step is reached and leaf is not.
    EXPECT_EQ(envelopes[1]["result"]["paths"],
              Json::array({Json::array({kCallersTarget, "python:function:app.core.step"})}));
    // The unknown argument is refused, not ignored, and the message names both the tool and the
    // argument.
    EXPECT_EQ(envelopes[2]["error"]["code"], -32602);
    EXPECT_EQ(envelopes[2]["error"]["message"], "unknown argument for entity_execution_path_list: limit");
}

} // namespace
} // namespace quillmark::testing
