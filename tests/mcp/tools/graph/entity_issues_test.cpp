// entity_issue_list's body: its argument refusals, the answer of a session without a tracker
// client (which never reads the index), and the filing of a scripted tracker's associations.
#include "mcp/tools/graph/entity_issues.h"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "mcp/tools/facets/fake_tracker.h"
#include "mcp/tools/graph/graph_fixture.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using mcp::testing::GraphFixture;

// Hands back the raw outcome so that a test can look for either alternative, a refusal
// (ArgumentError) or an answer (Json). Tests that expect only answers go through
// IssuesFixture::call instead.
ToolOutcome issues(const GraphFixture& fx, const Json& arguments) {
    return entity_issue_list_tool(ToolCall{fx.server, arguments, {}});
}

TEST(ListEntityIssues, ArgumentsAreReadIdFirst) {
    GraphFixture fx;
    // The second row breaks both arguments at once and expects the id message, which pins the
    // order of the checks. An explicit null is refused like any other non-boolean, whereas leaving
    // include_contained out is accepted, as the later tests do.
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

// Nothing is put in the index here, yet the answer must be brindlet-disabled. With a tracker
// client present, the same id gives entity-not-found, as the last test shows.
TEST(ListEntityIssues, WithoutATrackerClientEvenAnUnknownIdIsBrindletDisabled) {
    GraphFixture fx;
    // The two values set here must come back in brindlet_endpoint; resolved_url is not set and is
    // expected as null.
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

// Associations by lookup key, issue details by id (absent: 404), findings by file, and every
// request in order.
class ScriptedTracker : public mcp::testing::FakeTracker {
public:
    // The key is whatever id the tool looks up, so it may be an entity id or an SEI. It need not
    // equal the entity named inside the association, which is how a link to a vanished entity is
    // scripted.
    std::map<std::string, std::vector<federation::brindlet::EntityAssociation>> associations;
    std::map<std::string, federation::brindlet::IssueDetail> details;
    std::string failing_issue;
    bool throw_on_associations = false;
    // Mutable because the overridden lookups are const but still have to record their calls.
    mutable std::vector<std::string> asked;

    base::Result<std::vector<federation::brindlet::EntityAssociation>> entity_associations(std::string_view key) const override {
        // Recorded before the throw, so a lookup that blows up still counts as asked.
        asked.push_back("assoc " + std::string(key));
        if (throw_on_associations) throw std::runtime_error("tracker blew up");
        auto found = associations.find(std::string(key));
        if (found == associations.end()) return std::vector<federation::brindlet::EntityAssociation>{};
        return found->second;
    }
    base::Result<std::optional<federation::brindlet::IssueDetail>> issue_detail(std::string_view id) const override {
        asked.push_back("detail " + std::string(id));
        if (id == failing_issue) return base::Error("Brindlet returned HTTP 503: later");
        auto found = details.find(std::string(id));
        // An empty optional inside a successful result means the issue does not exist, which is
        // distinct from the Error returned above for a request that failed.
        if (found == details.end()) return std::optional<federation::brindlet::IssueDetail>();
        return std::optional<federation::brindlet::IssueDetail>(found->second);
    }
};

federation::brindlet::EntityAssociation link(std::string issue, std::string entity, std::string hash = "h") {
    return {std::move(issue), std::move(entity), std::move(hash), "2026-01-01", "me"};
}

// A module containing two functions, each entity differing in what it lacks: the module has a hash
// but no path, m.f has both, and m.g has a path but no hash. The tests depend on these gaps.
struct IssuesFixture {
    GraphFixture fx;
    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();

    IssuesFixture() {
        fx.index.entities({{.id = "py:module:m", .kind = "module", .content_hash = "hm"},
                           {.id = "py:function:m.f", .parent = "py:module:m", .path = "m.py", .content_hash = "h"},
                           {.id = "py:function:m.g", .parent = "py:module:m", .path = "m.py"}});
        fx.index.edge({.kind = "contains", .from = "py:module:m", .to = "py:function:m.f"});
        fx.index.edge({.kind = "contains", .from = "py:module:m", .to = "py:function:m.g"});
        // The server and the fixture share one tracker object, so a test can script it after
        // construction and the next call sees the change.
        fx.server.brindlet = tracker;
    }

    Json call(const Json& arguments) const {
        ToolOutcome outcome = entity_issue_list_tool(ToolCall{fx.server, arguments, {}});
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The null fallback below then keeps std::get from throwing on a refusal.
        EXPECT_TRUE(std::holds_alternative<Json>(outcome));
        return std::holds_alternative<Json>(outcome) ? std::get<Json>(outcome) : Json();
    }
};

TEST(ListEntityIssues, EachIssueIsListedOnceUnderTheFirstEntityThatBringsIt) {
    IssuesFixture t;
    t.tracker->associations["py:module:m"] = {link("I1", "py:module:m", "hm")};
    // I1 was already brought by the module, so only I2 is new here, and its hash "old" differs
    // from "h", which makes it drifted.
    t.tracker->associations["py:function:m.f"] = {link("I1", "py:function:m.f"), link("I2", "py:function:m.f", "old")};
    // I3 lands on an entity without a current hash, so it is filed as matched with status unknown.
    // I4 names an entity the index does not have and goes to not_found.
    t.tracker->associations["py:function:m.g"] = {link("I3", "py:function:m.g"), link("I4", "py:function:gone")};
    t.tracker->details["I2"] = {"", "Two", "open", 1};
    const Json envelope = t.call({{"id", "py:module:m"}});
    const Json& result = envelope["result"];
    EXPECT_EQ(result["result_kind"], "matched");
    ASSERT_EQ(result["matched"].size(), 2u) << result;
    EXPECT_EQ(result["matched"][0]["entity_id"], "py:module:m");
    EXPECT_EQ(result["matched"][1]["drift_status"], "unknown");
    EXPECT_EQ(result["matched"][1]["current_content_hash"], nullptr);
    ASSERT_EQ(result["drifted"].size(), 1u);
    EXPECT_EQ(result["drifted"][0]["issue"], Json({{"id", "I2"}, {"priority", 1}, {"status", "open"}, {"title", "Two"}}));
    ASSERT_EQ(result["not_found"].size(), 1u);
    EXPECT_EQ(result["not_found"][0]["entity_id"], "py:function:gone");
    EXPECT_EQ(envelope["diagnostics"],
              Json::parse(R"([{"code":"QKRN-ENTITY-CONTENT-HASH-MISSING","entity_id":"py:function:m.g"}])"));
    // Four issues are returned: two matched, one drifted and one not found. Only three details are
    // requested, since I4 gets none.
    EXPECT_EQ(envelope["stats_delta"], Json({{"brindlet_detail_requests_total", 3},
                                              {"brindlet_issues_returned_total", 4},
                                              {"brindlet_requests_total", 3}}));
    EXPECT_EQ(envelope["truncated"], false);
    // The module has no source file, so its findings are not asked for.
    EXPECT_EQ(result["tarnwick_findings"], Json({{"items", Json::array()}, {"omitted_no_qualname", 0},
                                                 {"result_kind", "no_matches"}}));
    // Associations are gathered for the whole containment walk before any detail is fetched, and
    // details follow the filing, matched before drifted, so I3 precedes I2.
    EXPECT_EQ(t.tracker->asked, (std::vector<std::string>{"assoc py:module:m", "assoc py:function:m.f",
                                                          "assoc py:function:m.g", "detail I1", "detail I3",
                                                          "detail I2"}));
}

TEST(ListEntityIssues, TheHundredthIssueCapsOnlyWhenMoreWorkRemains) {
    const auto batch = [](int from, int to, const std::string& entity) {
        std::vector<federation::brindlet::EntityAssociation> out;
        for (int i = from; i < to; ++i) out.push_back(link("I" + std::to_string(i), entity));
        return out;
    };
    struct Case {
        int on_module, on_f, on_g;
        std::optional<std::string> reason;
    };
    // Entities are visited module, m.f, m.g. With 100 issues on m.g nothing is left, so no cap is
    // reported; with 101 one association remains. With 100 on m.f, m.g is still unvisited, which
    // counts as remaining work even though it has no issues.
    for (const Case& c : {Case{0, 0, 100, std::nullopt}, Case{0, 0, 101, "issue-cap"}, Case{0, 100, 0, "issue-cap"}}) {
        IssuesFixture t;
        t.tracker->associations["py:module:m"] = batch(0, c.on_module, "py:module:m");
        // Separate id ranges keep the batches from sharing issues, which would otherwise be merged
        // and lower the count.
        t.tracker->associations["py:function:m.f"] = batch(1000, 1000 + c.on_f, "py:function:m.f");
        t.tracker->associations["py:function:m.g"] = batch(2000, 2000 + c.on_g, "py:function:m.g");
        const Json envelope = t.call({{"id", "py:module:m"}});
        EXPECT_EQ(envelope["truncation_reason"], base::optional_json(c.reason)) << c.on_g;
        EXPECT_EQ(envelope["stats_delta"]["brindlet_issues_returned_total"], 100);
    }
}

TEST(ListEntityIssues, AnIssueFiledUnderTheSeiNamesBothIds) {
    IssuesFixture t;
    const std::string sei = "quillmark:eid:00000000000000000000000000000001";
    t.fx.index.binding(sei, "py:function:m.f", "alive");
    t.tracker->associations[sei] = {link("I1", sei)};
    // Copied by value because call returns a temporary envelope; a reference into it would dangle.
    const Json result = t.call({{"id", sei}})["result"];
    ASSERT_EQ(result["matched"].size(), 1u) << result;
    EXPECT_EQ(result["matched"][0]["entity_id"], "py:function:m.f");
    EXPECT_EQ(result["matched"][0]["association_entity_id"], sei);
    // The key must be absent altogether, unlike the module query above, where it is present with
    // no_matches.
    EXPECT_FALSE(result.contains("tarnwick_findings"));
}

TEST(ListEntityIssues, AFailedDetailStopsFurtherFetchesAndATrackerThatThrowsIsAClientError) {
    IssuesFixture t;
    t.tracker->associations["py:function:m.f"] = {link("I1", "py:function:m.f"), link("I2", "py:function:m.f")};
    t.tracker->failing_issue = "I1";
    const Json envelope = t.call({{"id", "py:function:m.f"}});
    EXPECT_EQ(envelope["result"]["issue_detail_unavailable"]["reason"], "Brindlet returned HTTP 503: later");
    // The failed request for I1 is itself counted, and I2 is never asked for.
    EXPECT_EQ(envelope["stats_delta"]["brindlet_detail_requests_total"], 1);

    t.tracker->throw_on_associations = true;
    const Json failed = t.call({{"id", "py:function:m.f"}})["result"];
    EXPECT_EQ(failed["reason"], "brindlet-client-error");
    // Only the start of the message and the exception text are checked, leaving whatever stands
    // between them unpinned.
    EXPECT_TRUE(failed["message"].get<std::string>().starts_with("Brindlet client task failed: task "));
    EXPECT_NE(failed["message"].get<std::string>().find("tracker blew up"), std::string::npos);
}

TEST(ListEntityIssues, UnknownEntitiesAndNamedFindings) {
    IssuesFixture t;
    EXPECT_EQ(t.call({{"id", "py:function:none"}})["result"]["reason"], "entity-not-found");
    // Of the three findings in the file, m.f's is listed, m.g's is left out without being counted,
    // and the one without a name adds one to omitted_no_qualname.
    t.tracker->files["m.py"] = {mcp::testing::named("m.f"), mcp::testing::named("m.g"), federation::brindlet::TarnwickFinding{}};
    const Json result = t.call({{"id", "py:function:m.f"}})["result"];
    // The outer result_kind speaks for issues alone, so it stays no_matches while the findings
    // report matched.
    EXPECT_EQ(result["result_kind"], "no_matches");
    const Json& findings = result["tarnwick_findings"];
    EXPECT_EQ(findings["result_kind"], "matched");
    ASSERT_EQ(findings["items"].size(), 1u);
    EXPECT_EQ(findings["items"][0]["resolution_confidence"], "exact");
    EXPECT_EQ(findings["omitted_no_qualname"], 1);
}

} // namespace
} // namespace quillmark::mcp::tools::graph
