// Guidance-staleness facts: expiry by text order, churn thresholds with pinning, saturation,
// and the four fact builders' fixed fields.
#include "analyze/identity/guidance_facts.h"

#include <gtest/gtest.h>

#include <limits>

#include "analyze/identity/deletion_facts.h"
#include "analyze/support/sei_fixture.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::analyze::testing {
namespace {

constexpr const char* kNow = "2026-12-15T10:00:00.000Z";

class GuidanceStalenessTest : public SeiFixture {
protected:
    void sheet(const std::string& name, base::Json properties) {
        storage::guidance::NewGuidanceSheet s{"core:guidance:" + name, name, name, std::move(properties)};
        ASSERT_TRUE(storage::guidance::create_guidance_sheet(reader(), s).ok());
    }
    // Functions with the given churn counts, matched by a sheet's "kind" rule.
    void churned(const std::vector<std::pair<std::string, std::int64_t>>& functions) {
        std::vector<RunEntity> entities;
        for (const auto& [name, churn] : functions)
            entities.push_back(RunEntity{"p:function:" + name, {}, "h", {},
                                         "{\"git_churn_count\":" + std::to_string(churn) + "}"});
        (void)committed_run("r1", entities);
    }
    std::vector<std::string> hits() {
        auto scanned = identity::scan_guidance_staleness(index_path(), root, kNow);
        if (!scanned.ok()) return {"error: " + scanned.error().joined()};
        std::vector<std::string> out;
        for (const auto& hit : *scanned) {
            if (hit.kind == identity::StalenessHit::Kind::Expired) {
                out.push_back("expired " + hit.sheet_id);
                continue;
            }
            std::string line = "churn " + hit.sheet_id + " " + std::to_string(hit.aggregate_churn);
            for (const auto& id : hit.matched_entities) line += " " + id;
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(GuidanceStalenessTest, ExpiryComparesInstantTextsByteByByte) {
    const std::vector<std::pair<std::string, base::Json>> sheets = {
        {"a-earlier", "2026-12-14T10:00:00.000Z"}, {"b-equal", kNow},     {"c-date-only-today", "2026-12-15"},
        {"d-no-millis", "2026-12-15T10:00:00Z"},   {"e-number", 1},       {"f-null", nullptr},
    };
    for (const auto& [name, expires] : sheets) sheet(name, base::Json{{"expires", expires}});
    EXPECT_EQ(hits(), (std::vector<std::string>{"expired core:guidance:a-earlier",
                                                "expired core:guidance:c-date-only-today"}));
}

TEST_F(GuidanceStalenessTest, ChurnThresholdIsTwentyWhenPinnedElseFifty) {
    churned({{"b", 15}, {"a", 5}});
    const base::Json rules = base::Json::array({base::Json{{"type", "kind"}, {"value", "function"}}});
    sheet("pinned", base::Json{{"pinned", true}, {"match_rules", rules}});
    sheet("unpinned", base::Json{{"match_rules", rules}});
    sheet("pinned-as-text", base::Json{{"pinned", "true"}, {"match_rules", rules}});
    EXPECT_EQ(hits(), std::vector<std::string>{"churn core:guidance:pinned 20 p:function:a p:function:b"});
}

TEST_F(GuidanceStalenessTest, NegativeCountsLowerAndHugeOnesSaturate) {
    churned({{"big", std::numeric_limits<std::int64_t>::max()}, {"big2", 10}, {"neg", -60}, {"x", 100}});
    sheet("huge", base::Json{{"match_rules", base::Json::array({base::Json{{"type", "entity"}, {"id", "p:function:big"}},
                                                                base::Json{{"type", "entity"}, {"id", "p:function:big2"}}})}});
    sheet("lowered", base::Json{{"match_rules", base::Json::array({base::Json{{"type", "entity"}, {"id", "p:function:x"}},
                                                                   base::Json{{"type", "entity"}, {"id", "p:function:neg"}}})}});
    EXPECT_EQ(hits(), std::vector<std::string>{"churn core:guidance:huge 9223372036854775807 p:function:big "
                                               "p:function:big2"});
}

TEST_F(GuidanceStalenessTest, NoSheetsGiveNoHits) { EXPECT_TRUE(hits().empty()); }

TEST(GuidanceFactBuilders, FixedFields) {
    const auto expired = identity::guidance_expired_finding("core:guidance:s", "r1", kNow);
    EXPECT_EQ(expired.id, "core:finding:guidance-expired:core:guidance:s");
    EXPECT_EQ(expired.rule_id, "QKRN-FACT-GUIDANCE-EXPIRED");
    EXPECT_EQ(expired.message, "Guidance sheet core:guidance:s is past its `expires` instant");
    EXPECT_EQ(expired.confidence_basis, "guidance sheet past its `expires`");
    EXPECT_EQ(expired.evidence, R"({"guidance_id":"core:guidance:s"})");

    const auto churn = identity::guidance_churn_stale_finding("core:guidance:s", 57, {"p:f:b", "p:f:a"}, "r1", kNow);
    EXPECT_EQ(churn.id, "core:finding:guidance-churn-stale:core:guidance:s");
    EXPECT_EQ(churn.severity, "WARN");
    EXPECT_EQ(churn.confidence, 0.7);
    EXPECT_EQ(churn.confidence_basis, "heuristic");
    EXPECT_EQ(churn.related_entities, R"(["p:f:b","p:f:a"])");
    EXPECT_EQ(churn.message, "Guidance sheet core:guidance:s covers high-churn code (aggregate git_churn_count = 57)");
    EXPECT_EQ(churn.evidence,
              R"({"aggregate_git_churn_count":57,"guidance_id":"core:guidance:s","matched_entities":["p:f:b","p:f:a"]})");

    const auto deleted = identity::entity_deleted_finding("p:function:a.g", "r2", kNow);
    for (const auto* f : {&expired, &churn, &deleted}) {
        EXPECT_EQ(f->tool, "quillmark");
        EXPECT_EQ(f->tool_version, "1.2.0");
        EXPECT_EQ(f->kind, "fact");
        EXPECT_EQ(f->properties, "{}");
        EXPECT_EQ(f->supports, "[]");
        EXPECT_EQ(f->supported_by, "[]");
        EXPECT_EQ(f->created_at, kNow);
        EXPECT_EQ(f->updated_at, kNow);
    }
    EXPECT_EQ(deleted.confidence_basis, "entity absent from current run's locator set");
    EXPECT_EQ(deleted.related_entities, "[]");
}

} // namespace
} // namespace quillmark::analyze::testing
