// The three record-row builders: every key present, absent values as null, input or key order.
#include "mcp/tools/shared/record_rows.h"

#include <gtest/gtest.h>

namespace quillmark::mcp {
namespace {

using base::Json;

TEST(RecordRows, EmptyInputsGiveEmptyLists) {
    // No input gives an empty list rather than a row of nulls.
    EXPECT_TRUE(unresolved_site_rows({}).empty());
    EXPECT_TRUE(tracker_taint_finding_rows({}).empty());
    EXPECT_TRUE(plugins_without_roots_rows({}).empty());
}

TEST(RecordRows, UnresolvedSitesKeepEveryKey) {
    // The fields are filled by position, so their order in the struct matters here. The two rows
    // share caller and hash and differ in key, ordinal and file id.
    storage::query::UnresolvedCallSiteRow with{"p:function:a", "h1", "k1", 2, std::string("p:file:a.py"), 10, 20, "b()"};
    storage::query::UnresolvedCallSiteRow without{"p:function:a", "h1", "k2", 3, std::nullopt, 30, 40, "c.d()"};
    const auto rows = unresolved_site_rows({with, without});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(base::dump_compact(rows[0]),
              R"x({"callee_expr":"b()","caller_content_hash":"h1","caller_entity_id":"p:function:a","site_key":"k1",)x"
              R"x("site_ordinal":2,"source_byte_end":20,"source_byte_start":10,"source_file_id":"p:file:a.py"})x");
    // A default-constructed Json is null, so a missing file id is expected as a null member and
    // not as an empty string.
    EXPECT_EQ(rows[1].at("source_file_id"), Json());
    EXPECT_EQ(rows[1].at("site_key"), "k2");
}

TEST(RecordRows, TrackerTaintFindingsCopyTheTarnwickMember) {
    // Just the rule id and message are set; the columns left alone must come out as null in the
    // first row.
    federation::brindlet::TarnwickFinding bare;
    bare.rule_id = "taint.sql";
    bare.message = "flow";
    // Copied before the optional fields are filled in, so bare keeps them empty.
    federation::brindlet::TarnwickFinding full = bare;
    full.severity = "high";
    full.status = "open";
    full.line_start = 3;
    full.line_end = 5;
    full.fingerprint = "fp";
    // The object under "tarnwick" is copied whole, while its neighbour "other" does not reach the
    // row.
    full.metadata = Json{{"tarnwick", {{"qualname", "a.f"}, {"tier", 2}}}, {"other", 1}};
    federation::brindlet::TarnwickFinding no_member = bare;
    // Metadata that lacks the member gives the same null as no metadata at all.
    no_member.metadata = Json{{"other", 1}};
    // The confidence travels beside the finding and is written as a lower-case word. None becomes
    // the string "none", not null.
    const auto rows = tracker_taint_finding_rows({{bare, TarnwickResolutionConfidence::None},
                                                  {full, TarnwickResolutionConfidence::Exact},
                                                  {no_member, TarnwickResolutionConfidence::Heuristic}});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(base::dump_compact(rows[0]),
              R"({"fingerprint":null,"line_end":null,"line_start":null,"message":"flow",)"
              R"("resolution_confidence":"none","rule_id":"taint.sql","severity":null,"status":null,"tarnwick":null})");
    EXPECT_EQ(base::dump_compact(rows[1]),
              R"({"fingerprint":"fp","line_end":5,"line_start":3,"message":"flow","resolution_confidence":"exact",)"
              R"("rule_id":"taint.sql","severity":"high","status":"open","tarnwick":{"qualname":"a.f","tier":2}})");
    EXPECT_EQ(rows[2].at("tarnwick"), Json());
    EXPECT_EQ(rows[2].at("resolution_confidence"), "heuristic");
}

TEST(RecordRows, PluginsWithoutRootsInIdOrder) {
    // Given as b, a and expected as a, b; each count must move with its id, so b keeps its 4.
    const auto rows = plugins_without_roots_rows({{"b", 4}, {"a", 1}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(base::dump_compact(rows[0]),
              "{\"entities_excluded\":1,\"plugin\":\"a\",\"reason\":\"plugin 'a' emitted no reachability root tags "
              "(entry-point / exported-api / \u2026), so its entities cannot be honestly surveyed \u2014 excluded "
              "rather than false-flagged dead\"}");
    EXPECT_EQ(rows[1].at("plugin"), "b");
    EXPECT_EQ(rows[1].at("entities_excluded"), 4);
}

} // namespace
} // namespace quillmark::mcp
