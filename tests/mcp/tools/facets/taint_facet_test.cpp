// The taint facet over tools/call: tier and group against the opaque blob, local and tracker
// findings, the unavailable block, and the blob as shown.
#include "mcp/tools/facets/taint_facet.h"

#include <gtest/gtest.h>

#include <map>

#include "mcp/catalogue/catalogue_index.h"
#include "mcp/tools/facets/fake_tracker.h"
#include "storage/support/query_fixture.h"

namespace quillmark::mcp::tools::facets {
namespace {

using base::Json;

using testing::FakeTracker;
using testing::named;

// Checks which entities holding a taint fact the tool returns, and how the stored blob is filtered
// and shown. The fixture puts its entities and facts into an index; the tests then go through the
// dispatcher, or call the list function directly where they must pass their own tracker, page or
// stop token. Findings come from two places, rows in the index and a tracker hung on the server,
// so a test sets the tracker before the call that should see it. Rows are reduced to their ids in
// answer order, so the comparisons check order as well as membership.
std::vector<std::string> taint_ids(const Json& result) {
    std::vector<std::string> out;
    for (const auto& row : result.at("entities")) out.push_back(row.at("id").get<std::string>());
    return out;
}

struct TaintFacet : ::testing::Test, testing::CatalogueIndex {
    TaintFacet() {
        entity("py:function:a.num", "src/a.py");
        entity("py:function:a.text", "src/a.py");
        entity("py:function:b.nested", "src/b.py");
        entity("py:function:c.raw", "src/c.py");
        // The property withholds this entity's blob from the answer, yet the stored fact can still
        // be matched by the filters.
        entity("py:function:d.blocked", "src/d.py", R"({"briefing_blocked":"secret_present"})");
        // Has no fact, so it must stay out of the lists and its file must not be looked up.
        entity("py:function:e.none", "src/e.py");
        taint_fact("py:function:a.num", R"({"tier":2,"group":"web"})");
        taint_fact("py:function:a.text", R"({"tier":"2"})");
        // The tier sits one level down, where the filter does not look: tier 2 must not find this
        // entity.
        taint_fact("py:function:b.nested", R"({"inner":{"tier":2}})");
        taint_fact("py:function:c.raw", "not json {");
        taint_fact("py:function:d.blocked", R"({"tier":"2.0"})");
    }
    void local_finding(const std::string& entity_id) {
        // The finding names run "r", which nothing here inserts, so SQLite's foreign key check is
        // switched off on this connection before the insert.
        sql("PRAGMA foreign_keys = OFF");
        storage::testing::insert_finding(conn(), {.id = "f-" + entity_id,
                                                  .run_id = "r",
                                                  .entity_id = entity_id,
                                                  .rule_id = "x",
                                                  .kind = "fact",
                                                  .severity = "INFO",
                                                  .tool = "t",
                                                  .message = "m"});
    }
    // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. On
    // failure the whole envelope is printed, and the missing result then fails the caller's checks
    // too.
    Json result(const Json& arguments) {
        Json answer = envelope("entity_tarnwick_list", arguments);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return answer["result"];
    }
};

TEST_F(TaintFacet, ListsEveryFactHolderWithItsBlob) {
    Json r = result(Json::object());
    EXPECT_EQ(taint_ids(r), (std::vector<std::string>{"py:function:a.num", "py:function:a.text", "py:function:b.nested",
                                                "py:function:c.raw", "py:function:d.blocked"}));
    EXPECT_EQ(r["entities"][0]["tarnwick"], (Json{{"tier", 2}, {"group", "web"}}));
    // A blob that does not parse is handed over as a plain string instead of failing the call.
    EXPECT_EQ(r["entities"][3]["tarnwick"], "not json {");
    EXPECT_EQ(r["entities"][4]["tarnwick"], nullptr);
    EXPECT_EQ(r["facet"], (Json{{"group", nullptr}, {"has_findings", false}, {"tier", nullptr}}));
    EXPECT_EQ(r["page"]["total"], 5);
    EXPECT_FALSE(r.contains("signal"));
    EXPECT_FALSE(r.contains("tarnwick"));
    // The second tool name gives the same kind of list; the scope cuts the five holders down to
    // the two in src/a.py.
    EXPECT_EQ(taint_ids(envelope("find_by_tarnwick", {{"scope", "src/a.py"}})["result"]),
              (std::vector<std::string>{"py:function:a.num", "py:function:a.text"}));
}

TEST_F(TaintFacet, TierAndGroupCompareTopLevelMembersAsText) {
    // The number 2 and the stored string "2" have the same text, so both match. The stored "2.0"
    // is different text, though equal as a number.
    EXPECT_EQ(taint_ids(result({{"tier", 2}})), (std::vector<std::string>{"py:function:a.num", "py:function:a.text"}));
    EXPECT_EQ(taint_ids(result({{"tier", "2.0"}})), (std::vector<std::string>{"py:function:d.blocked"}));
    EXPECT_EQ(taint_ids(result({{"tier", 2}, {"group", "web"}})), (std::vector<std::string>{"py:function:a.num"}));
    // An empty group is a real filter, not an absent one: it is echoed as "" where an unset group
    // is null, and here it matches nothing.
    Json none = result({{"group", ""}});
    EXPECT_EQ(none["entities"], Json::array());
    EXPECT_EQ(none["facet"]["group"], "");
    EXPECT_EQ(none["signal"],
              (Json{{"available", false},
                    {"signal", "tarnwick_taint_facts"},
                    {"reason", "no entity matches; Tarnwick taint facts are populated via Brindlet Flow-B (POST "
                               "/api/tarnwick/taint-facts) and tier/group filtering is best-effort over the opaque "
                               "blob"}}));
    // Five entities match but the offset skips them all. The signal depends on there being no
    // match, not on the page being empty.
    Json past = result({{"offset", 10}});
    EXPECT_EQ(past["page"]["truncated"], false);
    EXPECT_FALSE(past.contains("signal"));
    EXPECT_EQ(invalid_params("entity_tarnwick_list", {{"tier", true}}), "tier must be a string or number");
    EXPECT_EQ(invalid_params("entity_tarnwick_list", {{"group", Json::array()}}), "group must be a string or number");
    EXPECT_EQ(invalid_params("entity_tarnwick_list", {{"has_findings", "yes"}}), "has_findings must be a boolean");
}

TEST_F(TaintFacet, HasFindingsAsksTheTrackerOncePerFile) {
    local_finding("py:function:c.raw");
    // Without a tracker only local findings count, and nothing is reported unavailable.
    Json local = result({{"has_findings", true}});
    EXPECT_EQ(taint_ids(local), (std::vector<std::string>{"py:function:c.raw"}));
    EXPECT_FALSE(local.contains("tarnwick"));

    auto tracker = std::make_shared<FakeTracker>();
    // The finding is tied to an entity by name. a.num lies in the same file and must not be picked
    // up with it.
    tracker->files["src/a.py"] = {named("a.text")};
    server.brindlet = tracker;
    Json found = result({{"has_findings", true}});
    EXPECT_EQ(taint_ids(found), (std::vector<std::string>{"py:function:a.text", "py:function:c.raw"}));
    // src/a.py holds two candidates but is asked once. src/c.py is not asked, as its one candidate
    // already has a local finding, and neither is src/e.py, which has no fact holder.
    EXPECT_EQ(tracker->asked, (std::map<std::string, int>{{"src/a.py", 1}, {"src/b.py", 1}, {"src/d.py", 1}}));
    EXPECT_EQ(found["facet"]["has_findings"], true);

    tracker->failing_path = "src/a.py";
    // Tier 2 leaves a.num and a.text, both in the failing file and without local findings. The
    // list is empty because the lookup failed, so the answer must say so rather than signal that
    // nothing matches.
    Json down = result({{"has_findings", true}, {"tier", 2}});
    EXPECT_EQ(down["entities"], Json::array());
    EXPECT_EQ(down["tarnwick"]["result_kind"], "unavailable");
    EXPECT_EQ(down["tarnwick"]["reason"],
              "tarnwick_unavailable: one or more Brindlet Tarnwick lookups failed (transport/auth error or paginated-hop "
              "truncation); has_findings could not be fully evaluated, so Brindlet-only-finding entities may be missing "
              "from this result \u2014 this is NOT a confirmed empty match");
    EXPECT_FALSE(down.contains("signal"));
}

// Deletes one entity while the tracker is asked, as a run may between the reads of a call.
class DeletingTracker : public FakeTracker {
public:
    // Borrowed, not owned: the test must set it before the first lookup while an id is doomed.
    storage::Connection* conn = nullptr;
    // Mutable because the overridden lookup is const yet clears it, so that the delete happens on
    // the first lookup and later ones pass straight through.
    mutable std::string doomed;

    base::Result<std::vector<federation::brindlet::TarnwickFinding>> findings_for_file(std::string_view path) const override {
        if (!doomed.empty()) {
            quillmark::testing::must(conn->execute_batch("DELETE FROM entities WHERE id = '" + doomed + "'"), doomed);
            doomed.clear();
        }
        return FakeTracker::findings_for_file(path);
    }
};

TEST_F(TaintFacet, AnEntityDeletedWhileTheTrackerIsAskedKeepsItsPlaceAsABareRow) {
    auto tracker = std::make_shared<DeletingTracker>();
    // The same connection the call reads from, so its later reads see the delete at once.
    tracker->conn = &conn();
    tracker->doomed = "py:function:a.num";
    tracker->files["src/a.py"] = {named("a.num"), named("a.text")};
    TaintFacetQuery query;
    query.has_findings = true;
    query.page = {50, 0};
    auto answer = list_entities_with_taint_facts(conn(), server.project_root, tracker.get(), query, {});
    ASSERT_TRUE(answer.ok());
    const Json& r = answer.value()["result"];
    // Both counts keep the deleted entity, since the matches were settled before its row was read
    // for display.
    EXPECT_EQ(r["page"]["returned"], 2);
    EXPECT_EQ(r["page"]["total"], 2);
    ASSERT_EQ(r["entities"].size(), 2u) << r.dump();
    // The comparison is exact: besides the id there are two nulls and no kind, name or path.
    EXPECT_EQ(r["entities"][0], (Json{{"id", "py:function:a.num"}, {"sei", nullptr}, {"tarnwick", nullptr}}));
    EXPECT_EQ(r["entities"][1]["id"], "py:function:a.text");
    EXPECT_EQ(r["entities"][1]["tarnwick"], (Json{{"tier", "2"}}));
    EXPECT_EQ(r["entities"][1]["kind"], "function");
}

TEST_F(TaintFacet, AStoppedCallAsksNoFurther) {
    auto tracker = std::make_shared<FakeTracker>();
    server.brindlet = tracker;
    std::stop_source stop;
    // Stopped before the call begins, so the very first lookup must already be held back.
    stop.request_stop();
    TaintFacetQuery query;
    query.has_findings = true;
    query.page = {50, 0};
    auto answer = list_entities_with_taint_facts(conn(), server.project_root, tracker.get(), query, stop.get_token());
    ASSERT_TRUE(answer.ok());
    // A stop is reported inside the envelope, while the function's own result still counts as ok.
    EXPECT_EQ(answer.value()["ok"], false);
    EXPECT_TRUE(tracker->asked.empty());
}

} // namespace
} // namespace quillmark::mcp::tools::facets
