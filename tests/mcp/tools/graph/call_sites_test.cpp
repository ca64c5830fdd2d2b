// entity_call_site_list through the dispatcher: both roles and kinds, the ceiling, the path
// filter, the cap of 200 sites, the per-site checks, the test-path rule and the refusals.
#include "mcp/tools/graph/call_sites.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mcp/tools/graph/graph_fixture.h"
#include "support/temp_dir.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using testing::GraphFixture;

// Exercises the listing of call and reference sites around one entity, seen as the caller or as
// the callee. Each tool test writes entities first, then edges and unresolved sites, and where
// source text matters also the files that the byte offsets point into; it then reads the JSON that
// comes back through the dispatcher. Most tests use the graph fixture's server, while the one
// about the project root builds its own to choose that root. The last test checks the path rule by
// itself, without an index.
constexpr const char* kCallSitesSubject = "py:function:app.run";

// "edge_kind other_id confidence source_status" per site row.
std::vector<std::string> sites(const Json& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(fmt::format("{} {} {} {}", row["edge_kind"].get<std::string>(), row["other_id"].get<std::string>(),
                                  row["confidence"].get<std::string>(), row["source_status"].get<std::string>()));
    return out;
}

// run() in src/app.py calls helper and, ambiguously, one of two loaders; it references CONFIG;
// tests/test_app.py calls run; run has one unresolved call of its own.
void add_program(GraphFixture& fx) {
    std::filesystem::create_directories(fx.index.dir() / "src");
    std::filesystem::create_directories(fx.index.dir() / "tests");
    // The edge offsets below count into these exact bytes. The first line takes 11 bytes and the
    // indent 4, so helper() spans 15 to 23; the next line starts at 24, so load() spans 28 to 34.
    // Changing the text means changing the offsets.
    quillmark::testing::write_file(fx.index.dir() / "src/app.py", "def run():\n    helper()\n    load()\n");
    // Here the first line is 16 bytes long, so after the indent run() spans 20 to 25, as its edge
    // says.
    quillmark::testing::write_file(fx.index.dir() / "tests/test_app.py", "def test_run():\n    run()\n");
    fx.index.entities({
        {.id = kCallSitesSubject, .plugin = "py", .short_name = "run", .path = "src/app.py", .line_start = 1, .line_end = 3},
        {.id = "py:function:app.helper", .plugin = "py"},
        {.id = "py:function:app.load_a", .plugin = "py"},
        {.id = "py:function:app.load_b", .plugin = "py"},
        {.id = "py:constant:app.CONFIG", .plugin = "py"},
        {.id = "py:function:tests.test_run", .plugin = "py", .path = "tests/test_app.py", .content_hash = "t"},
    });
    // The ambiguous call is a single edge stored against load_a, with both possible targets in its
    // candidates. The CONFIG reference has no byte range, and the second reference to helper is
    // inferred, so the tiers and the missing range can be told apart in the answers.
    fx.index.edges({
        {.kind = "calls", .from = kCallSitesSubject, .to = "py:function:app.helper", .start = 15, .end = 23},
        {.kind = "calls", .from = kCallSitesSubject, .to = "py:function:app.load_a", .confidence = "ambiguous",
         .properties = R"({"candidates":["py:function:app.load_a","py:function:app.load_b"]})", .start = 28, .end = 34},
        {.kind = "references", .from = kCallSitesSubject, .to = "py:constant:app.CONFIG"},
        {.kind = "references", .from = kCallSitesSubject, .to = "py:function:app.helper", .confidence = "inferred", .start = 1, .end = 2},
        {.kind = "calls", .from = "py:function:tests.test_run", .to = kCallSitesSubject, .start = 20, .end = 25},
    });
    // Leaves the subject with a line span but no stored hash; its sites are still expected to read
    // ok.
    fx.index.sql("UPDATE entities SET content_hash = NULL WHERE id = '" + std::string(kCallSitesSubject) + "'");
    // The caller hash equals the content hash of test_run, which keeps the site current, and the
    // last part of mod.run is the subject's short name, which ties it to the subject.
    fx.index.site({.caller = "py:function:tests.test_run", .caller_hash = "t", .key = "k", .callee_expr = "mod.run"});
}

TEST(EntityCallSiteList, CallerSitesCallsFirstThenReferences) {
    GraphFixture fx;
    add_program(fx);
    // With nothing but an id, the role is caller and the ceiling is resolved, which drops the
    // ambiguous load call and the inferred reference to helper.
    const Json result = fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}})["result"];
    EXPECT_EQ(result["role"], "caller");
    EXPECT_EQ(result["filters"], Json({{"confidence", "resolved"}, {"kind", "both"}, {"path", "all"}}));
    EXPECT_EQ(result["scope_excludes"], Json::array({"attribute-receiver-calls"}));
    EXPECT_EQ(result["entity"]["id"], kCallSitesSubject);
    // The reference has no byte range, so there is no source to show and its status is
    // unavailable, though the row itself stays.
    EXPECT_EQ(sites(result["sites"]), (std::vector<std::string>{"calls py:function:app.helper resolved ok",
                                                                "references py:constant:app.CONFIG resolved unavailable"}));
    EXPECT_EQ(result["sites"][0]["line"], 2);
    EXPECT_EQ(result["sites"][0]["column"], 4);
    EXPECT_EQ(result["sites"][0]["line_text"], "    helper()");
    EXPECT_EQ(result["sites"][0]["file"], "src/app.py");
    EXPECT_EQ(result["sites"][1]["byte_start"], nullptr);
    EXPECT_EQ(result["truncated"], false);

    // At the ambiguous ceiling one call gives a row per candidate, same range.
    const Json ambiguous =
        fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}, {"confidence", "ambiguous"}, {"kind", "calls"}})["result"];
    EXPECT_EQ(sites(ambiguous["sites"]), (std::vector<std::string>{"calls py:function:app.helper resolved ok",
                                                                   "calls py:function:app.load_a ambiguous ok",
                                                                   "calls py:function:app.load_b ambiguous ok"}));
    // The load_b row has no edge of its own. It comes from the candidates of the load_a edge and
    // carries that edge's start.
    EXPECT_EQ(ambiguous["sites"][2]["byte_start"], 28);
    // Inferred references are over the ambiguous ceiling; at inferred they come, with no excludes.
    const Json inferred =
        fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}, {"confidence", "inferred"}, {"kind", "references"}})["result"];
    // The tier is a ceiling, so the resolved CONFIG reference comes along with the inferred one to
    // helper.
    EXPECT_EQ(inferred["sites"].size(), 2u);
    EXPECT_EQ(inferred["scope_excludes"], Json::array());
    EXPECT_EQ(inferred["unresolved_sites"], Json::array());
}

TEST(EntityCallSiteList, CalleeSitesWithTheUnresolvedOnesAndThePathFilter) {
    GraphFixture fx;
    add_program(fx);
    const Json result = fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}, {"role", "callee"}})["result"];
    // From the callee's side the other end of the row is the caller, and the source shown is the
    // caller's file, not the subject's.
    EXPECT_EQ(sites(result["sites"]), std::vector<std::string>{"calls py:function:tests.test_run resolved ok"});
    EXPECT_EQ(result["sites"][0]["line_text"], "    run()");
    // Asserts because the next line reads the first element, which must exist.
    ASSERT_EQ(result["unresolved_sites"].size(), 1u);
    const Json& site = result["unresolved_sites"][0];
    EXPECT_EQ(site["callee_expr"], "mod.run");
    EXPECT_EQ(site["file"], "tests/test_app.py");
    EXPECT_EQ(site["line"], 1);
    // An unresolved call has no known entity at its other end, so the row carries the written
    // expression instead of an id.
    EXPECT_FALSE(site.contains("other_id"));
    // tests/ at the top of the project counts as a test directory.
    const Json production =
        fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}, {"role", "callee"}, {"path", "production"}})["result"];
    // The resolved and the unresolved caller are the same test function, so the filter must empty
    // both lists.
    EXPECT_EQ(production["sites"], Json::array());
    EXPECT_EQ(production["unresolved_sites"], Json::array());
    const Json test = fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}, {"role", "callee"}, {"path", "test"}})["result"];
    EXPECT_EQ(test["sites"].size(), 1u);
    EXPECT_EQ(test["filters"]["path"], "test");
    // The caller's own sites are in src/: not tests.
    EXPECT_EQ(fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}, {"path", "test"}})["result"]["sites"], Json::array());
}

// Analyze stores canonical absolute paths. The test-path rule looks only below the project root,
// so a root that itself lies inside a tests/ directory does not make every file a test file.
TEST(EntityCallSiteList, ThePathFilterLooksBelowARootInsideATestsDirectory) {
    storage::testing::QueryIndex index;
    // The root's own path holds a tests component. Judged by the full path, src/main.py would look
    // like a test file.
    const std::filesystem::path root = index.dir() / "tests" / "proj";
    // Makes folders but no source files: the filter has to decide from the stored paths alone.
    std::filesystem::create_directories(root / "src");
    std::filesystem::create_directories(root / "tests");
    index.entities({
        {.id = kCallSitesSubject, .plugin = "py", .path = (root / "src/app.py").string()},
        {.id = "py:function:main", .plugin = "py", .path = (root / "src/main.py").string()},
        {.id = "py:function:tests.test_run", .plugin = "py", .path = (root / "tests/test_app.py").string()},
        {.id = "py:function:elsewhere", .plugin = "py", .path = "/outside/tests/other.py"},
    });
    index.edges({
        {.kind = "calls", .from = "py:function:main", .to = kCallSitesSubject},
        {.kind = "calls", .from = "py:function:tests.test_run", .to = kCallSitesSubject},
        {.kind = "calls", .from = "py:function:elsewhere", .to = kCallSitesSubject},
    });
    // Built by hand so that the root differs from the index folder, while the readers open the
    // database file the rows were just written to.
    const McpServer server{root, storage::reader::open_reader_pool(index.dir() / "quillmark.db", 2).value()};
    const auto others = [&](const char* path) {
        const Json params{{"name", "entity_call_site_list"},
                          {"arguments", {{"id", kCallSitesSubject}, {"role", "callee"}, {"path", path}}}};
        const Json answer = dispatch_tool_call(server, 1, &params, {});
        // The tool's envelope travels as JSON text inside the first content item, so it has to be
        // parsed a second time to reach the rows.
        const Json rows = base::parse_json(answer["result"]["content"][0]["text"].get<std::string>()).value()["result"]["sites"];
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(row["other_id"]);
        return out;
    };
    EXPECT_EQ(others("production"), std::vector<std::string>{"py:function:main"});
    // A path outside the root is judged whole: its tests/ directory counts.
    EXPECT_EQ(others("test"), (std::vector<std::string>{"py:function:elsewhere", "py:function:tests.test_run"}));
}

TEST(EntityCallSiteList, TwoHundredSitesAtMost) {
    GraphFixture fx;
    fx.index.entity({.id = "py:function:hub"});
    // One caller more than the cap, which is the smallest number that must be cut.
    for (int i = 0; i < 201; ++i) {
        const std::string id = fmt::format("py:function:c{:03}", i);
        fx.index.entity({.id = id}).edge({.kind = "calls", .from = id, .to = "py:function:hub"});
    }
    const Json full = fx.envelope("entity_call_site_list", {{"id", "py:function:hub"}, {"role", "callee"}})["result"];
    EXPECT_EQ(full["sites"].size(), 200u);
    EXPECT_EQ(full["truncated"], true);
    // Takes away the 201st caller. Exactly 200 remain, so a full list must not be mistaken for a
    // cut one.
    fx.index.sql("DELETE FROM edges WHERE from_id = 'py:function:c200'");
    const Json exact = fx.envelope("entity_call_site_list", {{"id", "py:function:hub"}, {"role", "callee"}})["result"];
    EXPECT_EQ(exact["sites"].size(), 200u);
    EXPECT_EQ(exact["truncated"], false);
}

// One edge stands for every call between its two ends; its further sites are rows of their own,
// all in source order (by file, then place), and a plug-in that kept only some says so.
TEST(EntityCallSiteList, EveryCallSiteIsARowInSourceOrder) {
    GraphFixture fx;
    fx.index.entities({{.id = "core:file:src/a.py", .kind = "file"},
                       {.id = "core:file:src/b.py", .kind = "file"},
                       {.id = "py:function:hub"},
                       {.id = "py:function:a.twice", .path = "src/a.py"},
                       {.id = "py:function:b.thrice", .path = "src/b.py"}});
    // The edge's own range 40 to 44 is one site and the property holds further ones. Of those,
    // [70,74] and [10,14] are usable; the string, the empty range [9,9] and the lone [20] are
    // skipped without failing the call. That leaves three rows for this caller.
    fx.index.edges({{.kind = "calls", .from = "py:function:b.thrice", .to = "py:function:hub",
                     .properties = R"({"sites":[[70,74],[10,14],"x",[9,9],[20]]})", .start = 40, .end = 44,
                     .source_file_id = "core:file:src/b.py"},
                    {.kind = "calls", .from = "py:function:a.twice", .to = "py:function:hub",
                     .properties = R"({"sites":[[5,8]]})", .start = 30, .end = 33,
                     .source_file_id = "core:file:src/a.py"}});
    const Json result = fx.envelope("entity_call_site_list", {{"id", "py:function:hub"}, {"role", "callee"}})["result"];
    std::vector<std::string> rows;
    for (const auto& row : result["sites"])
        rows.push_back(fmt::format("{} {}", row["other_id"].get<std::string>(), row["byte_start"].get<int>()));
    // The caller in src/a.py comes first although its edge was stored second. Within a file the
    // extra sites are merged with the edge's own, so 5 precedes 30, and 10, 40, 70 come in order.
    EXPECT_EQ(rows, (std::vector<std::string>{"py:function:a.twice 5", "py:function:a.twice 30",
                                              "py:function:b.thrice 10", "py:function:b.thrice 40",
                                              "py:function:b.thrice 70"}));
    EXPECT_EQ(result["truncated"], false);
    // From the caller's side the same sites, and the callers list keeps one row per caller.
    EXPECT_EQ(fx.envelope("entity_call_site_list", {{"id", "py:function:b.thrice"}})["result"]["sites"].size(), 3u);
    // The five site rows come from two edges, and this tool counts callers.
    EXPECT_EQ(fx.envelope("entity_callers_list", {{"id", "py:function:hub"}})["result"]["callers"].size(), 2u);

    // With five rows the cap is far away. The flag on a single edge is enough to mark the answer
    // as truncated, because sites are missing from the index itself.
    fx.index.sql(R"(UPDATE edges SET properties = '{"sites":[[5,8]],"sites_cut":true}' WHERE from_id = 'py:function:a.twice')");
    EXPECT_EQ(fx.envelope("entity_call_site_list", {{"id", "py:function:hub"}, {"role", "callee"}})["result"]["truncated"],
              true);
}

// The cap counts the rows the path filter keeps: 200 production sites and a test one are all
// of them for production.
TEST(EntityCallSiteList, TheCapCountsTheRowsTheFilterKeeps) {
    GraphFixture fx;
    fx.index.entity({.id = "py:function:hub"});
    fx.index.entity({.id = "py:function:a_test", .path = "tests/test_a.py"})
        .edge({.kind = "calls", .from = "py:function:a_test", .to = "py:function:hub"});
    for (int i = 0; i < 200; ++i) {
        const std::string id = fmt::format("py:function:c{:03}", i);
        fx.index.entity({.id = id, .path = "src/c.py"}).edge({.kind = "calls", .from = id, .to = "py:function:hub"});
    }
    const Json production =
        fx.envelope("entity_call_site_list", {{"id", "py:function:hub"}, {"role", "callee"}, {"path", "production"}})["result"];
    // There are 201 callers, of which the filter removes one. A cap applied before the filter
    // would wrongly report a cut here.
    EXPECT_EQ(production["sites"].size(), 200u);
    EXPECT_EQ(production["truncated"], false);
    const Json all = fx.envelope("entity_call_site_list", {{"id", "py:function:hub"}, {"role", "callee"}})["result"];
    // Without the filter the same index is one row over the cap.
    EXPECT_EQ(all["sites"].size(), 200u);
    EXPECT_EQ(all["truncated"], true);
}

TEST(EntityCallSiteList, ABlockedSubjectShowsNoSource) {
    GraphFixture fx;
    add_program(fx);
    // The doubled braces are fmt's escape for single ones; the stored text is plain JSON.
    fx.index.sql(fmt::format(R"(UPDATE entities SET properties = '{{"briefing_blocked":"secret_in_file"}}' WHERE id = '{}')",
                             kCallSitesSubject));
    const Json result = fx.envelope("entity_call_site_list", {{"id", kCallSitesSubject}})["result"];
    for (const auto& row : result["sites"]) {
        // The block outranks the other statuses: the CONFIG row, unavailable in the open case,
        // must say briefing_blocked as well.
        EXPECT_EQ(row["source_status"], "briefing_blocked");
        EXPECT_EQ(row["briefing_blocked"], true);
    }
    // The reason text appears on the entity, while the rows carry a bare true.
    EXPECT_EQ(result["entity"]["briefing_blocked"], "secret_in_file");
}

TEST(EntityCallSiteList, RefusalsAndTheUnknownEntity) {
    GraphFixture fx;
    add_program(fx);
    // The word "answered" stands for a call that was not refused. The pairs with two bad values
    // fix the order of checks: a bad role is named before a bad kind, and a null path passes so
    // that the confidence is what gets refused. Values are case-sensitive, and null for role or
    // kind counts as not given.
    const std::pair<Json, std::string> cases[] = {
        {Json::object(), "id must be a non-empty string"},
        {{{"id", kCallSitesSubject}, {"role", "Caller"}}, R"(role must be "caller" or "callee")"},
        {{{"id", kCallSitesSubject}, {"role", 1}, {"kind", "x"}}, R"(role must be "caller" or "callee")"},
        {{{"id", kCallSitesSubject}, {"kind", "all"}}, R"(kind must be "calls" or "references")"},
        {{{"id", kCallSitesSubject}, {"path", "Test"}}, R"(path must be "all", "production", or "test")"},
        {{{"id", kCallSitesSubject}, {"path", nullptr}, {"confidence", "all"}},
         "confidence must be one of resolved, ambiguous, inferred"},
        {{{"id", kCallSitesSubject}, {"limit", 5}}, "unknown argument for entity_call_site_list: limit"},
        {{{"id", kCallSitesSubject}, {"role", nullptr}, {"kind", nullptr}}, "answered"},
    };
    for (const auto& [arguments, text] : cases)
        EXPECT_EQ(fx.refusal("entity_call_site_list", arguments), text) << arguments;
    // An unknown id is well-formed, so it yields a not-found envelope rather than a refusal of the
    // arguments.
    EXPECT_EQ(fx.envelope("entity_call_site_list", {{"id", "py:function:none"}}),
              tool_error_envelope(ToolErrorKind::NotFound, "no entity with the given id", false));
}

TEST(IsTestPath, Table) {
    // A path counts through a whole directory named test or tests, with either slash and in either
    // case, or through a file name that starts with test_, ends with _test.py or is conftest.py.
    for (const char* path : {"/pkg/tests/util.py", "src/test/Helpers.py", "a\\Tests\\x.py", "lib/test_io.py",
                             "lib/io_test.py", "conftest.py", "/tests/x.py"})
        EXPECT_TRUE(is_test_path(path)) << path;
    // Near misses: testsuite is not the whole word, testing.py lacks the underscore, and
    // contest.py merely ends in similar letters. For tests/x.py there is no separator before the
    // directory, so whoever passes a relative path must put one in front, as in /tests/x.py above.
    for (const char* path : {"pkg/testsuite/x.py", "lib/testing.py", "lib/contest.py", "tests/x.py"})
        EXPECT_FALSE(is_test_path(path)) << path;
}

} // namespace
} // namespace quillmark::mcp::tools::graph
