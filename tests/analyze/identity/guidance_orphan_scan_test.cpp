// The guidance-orphan scan: both sources, one fact per pair, and the shapes it passes over.
#include "analyze/identity/guidance_orphan_scan.h"

#include <gtest/gtest.h>

#include "analyze/support/sei_fixture.h"
#include "storage/guidance/guidance_store.h"

namespace quillmark::analyze::testing {
namespace {

class GuidanceOrphanScanTest : public SeiFixture {
protected:
    void SetUp() override {
        (void)committed_run("r1", {RunEntity{"p:function:gone", {}, "h", {}}, RunEntity{"p:function:kept", {}, "h", {}}});
        const std::vector<std::pair<std::string, base::Json>> sheets = {
            {"b-rule", base::Json::array({base::Json{{"type", "entity"}, {"id", "p:function:gone"}}})},
            {"a-numeric-id", base::Json::array({base::Json{{"type", "entity"}, {"id", 7}}})},
            {"c-other-type", base::Json::array({base::Json{{"type", "path"}, {"id", "p:function:gone"}}})},
            {"d-not-array", base::Json{{"type", "entity"}, {"id", "p:function:gone"}}},
            {"e-edge-only", nullptr},
        };
        for (const auto& [name, rules] : sheets) {
            base::Json properties = base::Json::object();
            if (!rules.is_null()) properties["match_rules"] = rules;
            storage::guidance::NewGuidanceSheet s{"core:guidance:" + name, name, name, properties};
            ASSERT_TRUE(storage::guidance::create_guidance_sheet(reader(), s).ok());
        }
        ASSERT_TRUE(reader()
                        .execute_batch("INSERT INTO edges (kind, from_id, to_id) VALUES "
                                       "('guides', 'core:guidance:e-edge-only', 'p:function:gone'), "
                                       "('guides', 'core:guidance:b-rule', 'p:function:gone'), "
                                       "('guides', 'core:guidance:a-numeric-id', 'p:function:kept');")
                        .ok());
    }
};

TEST_F(GuidanceOrphanScanTest, OneFactPerSheetAndEntityInOrder) {
    auto written = identity::scan_guidance_orphans(index_path(), {"p:function:gone"}, "r1", "2026-12-15T10:00:00.000Z", writer());
    ASSERT_TRUE(written.ok()) << written.error().joined();
    EXPECT_EQ(*written, 2u);
    EXPECT_EQ(column("SELECT id || ' ' || related_entities FROM findings ORDER BY rowid"),
              (std::vector<std::string>{"core:finding:guidance-orphan:core:guidance:b-rule:p:function:gone "
                                        "[\"p:function:gone\"]",
                                        "core:finding:guidance-orphan:core:guidance:e-edge-only:p:function:gone "
                                        "[\"p:function:gone\"]"}));
}

TEST_F(GuidanceOrphanScanTest, EmptySetWritesNothing) {
    auto written = identity::scan_guidance_orphans(index_path(), {}, "r1", "2026-12-15T10:00:00.000Z", writer());
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(*written, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM findings"), 0);
}

TEST_F(GuidanceOrphanScanTest, UnopenableIndexNamesTheStep) {
    auto written = identity::scan_guidance_orphans(root / "missing-dir" / "quillmark.db", {"p:function:gone"}, "r2",
                                         "2026-12-15T10:00:00.000Z", writer());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "open read connection for guidance-orphan scan");
}

} // namespace
} // namespace quillmark::analyze::testing
