// The guidance list of one entity: why each sheet applies, expiry against the session clock,
// the order from project to function, the taint-group note and the scan block.
#include "mcp/tools/inspection/guidance_list.h"

#include <gtest/gtest.h>

#include "mcp/catalogue/catalogue_index.h"

namespace quillmark::mcp::tools::inspection {
namespace {

using base::Json;

// Runs entity_guidance_list against a small in-memory set of sheets and checks which sheets come
// back, in which order and with what reasons. Each test writes its sheets, edges and bindings
// through the fixture first, then calls the tool and compares the JSON it returns. The session
// clock is pinned to 1800000000 seconds, which is 2027-01-15T08:00:00Z, so expiry can be tested to
// the second.
constexpr std::int64_t kNow = 1'800'000'000;

// Answers with the text "unix:1800000000", the same form the expiry tests write into a sheet's
// expires property, so both sides of the comparison are exact.
class FixedClock final : public Clock {
public:
    std::string now_text() const override { return "unix:" + std::to_string(kNow); }
};

// Googletest builds a new fixture for each test, so sheets, edges and bindings written by one test
// are not there for the next. The catalogue therefore starts with just the one function from
// SetUp.
struct GuidanceList : ::testing::Test {
    testing::CatalogueIndex fx;

    void SetUp() override {
        fx.server.clock = std::make_shared<FixedClock>();
        fx.entity("p:function:pkg.f", (fx.server.project_root / "pkg" / "f.py").string());
        fx.tag("p:function:pkg.f", "hot");
    }

    // Stores the sheet as an ordinary entity whose whole definition sits in its properties. A
    // sheet that names no scope_level gets "function", so sheets in tests that don't care about
    // scope tie on rank and fall back to id order.
    void sheet(const std::string& id, Json properties) {
        if (!properties.contains("scope_level")) properties["scope_level"] = "function";
        fx.entity("p:guidance:" + id, std::nullopt, base::dump_compact(properties));
    }

    // For calls that should succeed. The EXPECT only records a failure and carries on, printing
    // the envelope; tests of failing calls use fx.envelope or fx.invalid_params directly.
    Json listed(const Json& arguments = {{"id", "p:function:pkg.f"}}) {
        const Json envelope = fx.envelope("entity_guidance_list", arguments);
        EXPECT_TRUE(envelope.at("ok").get<bool>()) << envelope;
        return envelope.at("result");
    }
};

// Keeps the order of the answer, so comparing its result checks sorting as well as membership.
std::vector<std::string> guidance_ids(const Json& guidance) {
    std::vector<std::string> out;
    for (const auto& g : guidance) out.push_back(g.at("id").get<std::string>());
    return out;
}

// The two pairs become one JSON object, {"type":"tag","value":...}, not a list of lists.
Json tag_rule(const char* tag) { return Json{{"type", "tag"}, {"value", tag}}; }

// Covers how a sheet can apply: a guides edge, or a tag, kind or path rule. One matching rule is
// enough, and rules that don't match or aren't known don't stop the others from counting.
TEST_F(GuidanceList, ReasonsInTheOrderFoundEachOnce) {
    // The hot rule is written twice on purpose: matched_by must name "tag" once. With the edge
    // added below, the reasons read guides_edge, tag, kind, so the edge comes before the rules and
    // the rules keep their written order.
    sheet("both", {{"match_rules", {tag_rule("hot"), tag_rule("hot"), {{"type", "kind"}, {"value", "function"}}}},
                   {"content", "mind the lock"},
                   {"pinned", true}});
    fx.edge("guides", "p:guidance:both", "p:function:pkg.f");
    // A match_rules value that is no list must not fail the call; the sheet still applies through
    // its edge.
    sheet("edge_only", {{"match_rules", "not a list"}});
    fx.edge("guides", "p:guidance:edge_only", "p:function:pkg.f");
    // Neither rule fits: the function carries the tag hot, not cold, and its file is under pkg,
    // not lib. The sheet is left out of the answer but still counted as scanned.
    sheet("other", {{"match_rules", {tag_rule("cold"), {{"type", "path"}, {"pattern", "lib/**"}}}}});
    // The second rule has an unknown type and adds no reason, while the path rule beside it still
    // matches.
    sheet("by_path", {{"match_rules", {{{"type", "path"}, {"pattern", "pkg/*.py"}}, {{"type", "nope"}}}}});
    const Json result = listed();
    EXPECT_EQ(guidance_ids(result.at("guidance")),
              (std::vector<std::string>{"p:guidance:both", "p:guidance:by_path", "p:guidance:edge_only"}));
    // Pins the full row, including the keys that stay present as null when the sheet has no
    // expiry, provenance or SEI.
    EXPECT_EQ(base::dump_compact(result.at("guidance").at(0)),
              R"({"content":"mind the lock","expires":null,"id":"p:guidance:both","matched_by":["guides_edge","tag","kind"],)"
              R"("name":"both","pinned":true,"provenance":null,"scope_level":"function","scope_rank":6,"sei":null})");
    EXPECT_EQ(result.at("guidance").at(1).at("matched_by"), Json::array({"path"}));
    EXPECT_EQ(result.at("guidance").at(2).at("matched_by"), Json::array({"guides_edge"}));
    // All four sheets were read, although three apply; scanned counts sheets looked at, and
    // page.total counts those that matched.
    EXPECT_EQ(result.at("scanned"), 4);
    EXPECT_EQ(result.at("scan_truncated"), false);
    EXPECT_EQ(base::dump_compact(result.at("page")), R"({"limit":50,"offset":0,"returned":3,"total":3,"truncated":false})");
    EXPECT_FALSE(result.contains("notes"));
    EXPECT_EQ(result.at("entity").at("id"), "p:function:pkg.f");
}

// Each sheet here but the last would match by its tag, so expiry alone decides which of them
// remain.
TEST_F(GuidanceList, ExpiredSheetsAreLeftOut) {
    const Json rules = {tag_rule("hot")};
    sheet("hour_ago", {{"match_rules", rules}, {"expires", "unix:" + std::to_string(kNow - 3600)}});
    sheet("second_ago", {{"match_rules", rules}, {"expires", "unix:" + std::to_string(kNow - 1)}});
    // The boundary: a sheet expires only once the clock is past its time. At 1800000000 this one
    // still applies, while second_ago, at 1799999999, does not.
    sheet("exactly_now", {{"match_rules", rules}, {"expires", "unix:" + std::to_string(kNow)}});
    // One hour after the pinned clock, written as RFC 3339 text to show that both notations are
    // read.
    sheet("in_an_hour", {{"match_rules", rules}, {"expires", "2027-01-15T09:00:00Z"}});
    sheet("rfc_past", {{"match_rules", rules}, {"expires", "2020-01-01T00:00:00Z"}});
    // An expiry that cannot be parsed keeps the sheet in the list instead of dropping it.
    sheet("unreadable", {{"match_rules", rules}, {"expires", "next tuesday"}});
    // An expired sheet's taint-group rule is never met.
    sheet("expired_group", {{"match_rules", {{{"type", "tarnwick_group"}, {"group", "g"}}}},
                            {"expires", "unix:" + std::to_string(kNow - 5)}});
    const Json result = listed();
    EXPECT_EQ(guidance_ids(result.at("guidance")), (std::vector<std::string>{"p:guidance:exactly_now",
                                                                       "p:guidance:in_an_hour", "p:guidance:unreadable"}));
    // The expiry comes back in the notation it was written in, not converted to the unix form.
    EXPECT_EQ(result.at("guidance").at(1).at("expires"), "2027-01-15T09:00:00Z");
    // The expired taint-group sheet would otherwise have brought a note, so its absence shows that
    // expiry is checked before the rules.
    EXPECT_FALSE(result.contains("notes"));
    // Expired sheets still count as scanned: four are dropped and three listed, which makes seven.
    EXPECT_EQ(result.at("scanned"), 7);
}

// The id prefixes run against the expected order, so plain id sorting would fail here.
TEST_F(GuidanceList, BroadestScopeFirstThenAuthoredAtThenId) {
    const Json rules = {tag_rule("hot")};
    sheet("a_function", {{"match_rules", rules}, {"scope_level", "function"}});
    // An unknown scope level is accepted; it sorts after the known ones and its scope_rank is
    // null.
    sheet("b_unknown", {{"match_rules", rules}, {"scope_level", "galaxy"}});
    sheet("c_project_late", {{"match_rules", rules}, {"scope_level", "project"}, {"authored_at", "2026-05-01"}});
    // Without authored_at this sheet comes before the dated ones of the same scope.
    sheet("d_project_none", {{"match_rules", rules}, {"scope_level", "project"}});
    // Same scope and date as c_project_late, so the id decides between the two.
    sheet("e_project_late", {{"match_rules", rules}, {"scope_level", "project"}, {"authored_at", "2026-05-01"}});
    // Its date is earlier than that of the project sheets, yet it follows them: scope is compared
    // before date.
    sheet("f_module", {{"match_rules", rules}, {"scope_level", "module"}, {"authored_at", "2026-01-01"}});
    const Json result = listed();
    EXPECT_EQ(guidance_ids(result.at("guidance")),
              (std::vector<std::string>{"p:guidance:d_project_none", "p:guidance:c_project_late",
                                        "p:guidance:e_project_late", "p:guidance:f_module", "p:guidance:a_function",
                                        "p:guidance:b_unknown"}));
    EXPECT_EQ(result.at("guidance").at(5).at("scope_rank"), nullptr);

    // Offset 4 with limit 2 reaches exactly the last of six rows, so truncated must be false.
    const Json page = listed({{"id", "p:function:pkg.f"}, {"limit", 2}, {"offset", 4}});
    EXPECT_EQ(guidance_ids(page.at("guidance")), (std::vector<std::string>{"p:guidance:a_function", "p:guidance:b_unknown"}));
    EXPECT_EQ(base::dump_compact(page.at("page")), R"({"limit":2,"offset":4,"returned":2,"total":6,"truncated":false})");
    // An offset past the end is no error; the page is empty and total still gives the full count.
    const Json past = listed({{"id", "p:function:pkg.f"}, {"offset", 10}});
    EXPECT_EQ(past.at("guidance"), Json::array());
    EXPECT_EQ(past.at("page").at("total"), 6);
}

// The note tells the caller that a sheet may be absent because its rule could not be judged, so it
// must appear with an empty list too.
TEST_F(GuidanceList, TaintGroupRulesAddTheNoteEvenWhenNothingApplies) {
    // The extra brace level makes match_rules a list holding one rule object.
    sheet("group", {{"match_rules", {{{"type", "tarnwick_group"}, {"group", "sql"}}}}});
    const Json result = listed();
    EXPECT_EQ(result.at("guidance"), Json::array());
    EXPECT_EQ(result.at("page").at("total"), 0);
    EXPECT_EQ(base::dump_compact(result.at("notes")),
              R"([{"available":false,"reason":"guidance tarnwick_group match-rules are not evaluated here: the )"
              R"(Tarnwick blob is opaque to Quillmark; use tarnwick_for / find_by_tarnwick","signal":"tarnwick_group"}])");
}

// An SEI can appear on both sides: as the argument that finds the entity, and as a field of a
// returned sheet. The two bindings differ, so mixing them up would show.
TEST_F(GuidanceList, SheetSeiUnknownEntityAndArguments) {
    sheet("named", {{"match_rules", {tag_rule("hot")}}});
    fx.alive_sei("quillmark:eid:000000000000000000000000000000aa", "p:guidance:named");
    fx.alive_sei("quillmark:eid:000000000000000000000000000000bb", "p:function:pkg.f");
    const Json by_sei = listed({{"id", "quillmark:eid:000000000000000000000000000000bb"}});
    EXPECT_EQ(by_sei.at("guidance").at(0).at("sei"), "quillmark:eid:000000000000000000000000000000aa");
    EXPECT_EQ(by_sei.at("entity").at("id"), "p:function:pkg.f");
    // An unknown entity gives an error inside the envelope, while malformed arguments below are
    // refused as invalid parameters.
    const Json missing = fx.envelope("entity_guidance_list", {{"id", "p:function:nope"}});
    EXPECT_EQ(base::dump_compact(missing.at("error")),
              R"({"code":"entity-not-found","message":"entity p:function:nope was not found","retryable":false})");
    EXPECT_EQ(fx.invalid_params("entity_guidance_list", {{"limit", 5}}), "id must be a non-empty string");
    EXPECT_EQ(fx.invalid_params("entity_guidance_list", {{"id", "x"}, {"offset", -1}}),
              "offset must be a non-negative integer");
    // A limit above the maximum is lowered to 200 and the call still succeeds.
    EXPECT_EQ(listed({{"id", "p:function:pkg.f"}, {"limit", 500}}).at("page").at("limit"), 200);
}

// Uses a binding that fails when read as a probe: the call succeeds as long as b_beyond is off the
// page, which shows that SEIs are looked up after paging.
TEST_F(GuidanceList, OnlyTheShownSheetsHaveTheirSeiRead) {
    sheet("a_shown", {{"match_rules", {tag_rule("hot")}}});
    sheet("b_beyond", {{"match_rules", {tag_rule("hot")}}});
    // A binding whose SEI is stored as a blob cannot be read as text.
    fx.sql("INSERT INTO sei_bindings (sei, current_locator, status, born_run_id, updated_run_id, updated_at) VALUES "
           "(X'71756D', 'p:guidance:b_beyond', 'alive', 'r', 'r', 'x')");
    const Json first = listed({{"id", "p:function:pkg.f"}, {"limit", 1}});
    EXPECT_EQ(guidance_ids(first.at("guidance")), std::vector<std::string>{"p:guidance:a_shown"});
    // The sheet beyond the page is still matched and counted, though its SEI was not read.
    EXPECT_EQ(first.at("page").at("total"), 2);
    // Shown, the same sheet fails the call.
    for (const Json& arguments : {Json{{"id", "p:function:pkg.f"}}, Json{{"id", "p:function:pkg.f"}, {"offset", 1}}}) {
        // The first argument set shows both sheets and the second skips to b_beyond alone; one
        // unreadable SEI fails the whole call in either case.
        const Json envelope = fx.envelope("entity_guidance_list", arguments);
        EXPECT_EQ(envelope.at("ok"), false) << arguments;
        EXPECT_EQ(envelope.at("error").at("code"), "storage-error") << arguments;
    }
}

} // namespace
} // namespace quillmark::mcp::tools::inspection

namespace quillmark::mcp::tools::inspection {
namespace {

TEST_F(GuidanceList, TheScanStopsAtTwoThousandSheets) {
    // Counting from 0 while i < 2000 yields 2001 rows, one more than the scan reads. The ids are
    // padded to four digits so that text order equals number order and s2000 is the last.
    fx.sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
           "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) "
           "SELECT printf('p:guidance:s%04d', i), 'p', 'guidance', 's', 's', "
           "'{\"scope_level\":\"module\",\"match_rules\":[{\"type\":\"tag\",\"value\":\"hot\"}]}', 'x', 'x' FROM n");
    // One row is enough to see the order; total and the scan fields do not depend on the page
    // size.
    const Json result = listed({{"id", "p:function:pkg.f"}, {"limit", 1}});
    EXPECT_EQ(result.at("scanned"), 2000);
    EXPECT_EQ(result.at("scan_truncated"), true);
    EXPECT_EQ(result.at("page").at("total"), 2000); // the lowest ids were read; p:guidance:s2000 was not
    EXPECT_EQ(result.at("guidance").at(0).at("id"), "p:guidance:s0000");
}

} // namespace
} // namespace quillmark::mcp::tools::inspection
