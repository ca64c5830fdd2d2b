// The source-walk fact: its fixed fields, its digest id and its evidence text.
#include <gtest/gtest.h>

#include "analyze/walk/source_walk_finding.h"
#include "base/ids/hash.h"

namespace quillmark::analyze::walk {
namespace {

TEST(SourceWalkFinding, CarriesTheFixedFieldsAndEvidence) {
    auto f = source_walk_skipped_finding("/p", 1, {"a: bad"}, 0, "core:project:p", "run-1", "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(f.id, "core:finding:source-walk:" + base::blake3_hex(std::string("/p\0" "1", 4)));
    EXPECT_EQ(f.tool, "quillmark");
    EXPECT_EQ(f.tool_version, "1.2.0");
    EXPECT_EQ(f.run_id, "run-1");
    EXPECT_EQ(f.rule_id, "QKRN-INFRA-SOURCE-WALK-SKIPPED");
    EXPECT_EQ(f.kind, "defect");
    EXPECT_EQ(f.severity, "WARN");
    EXPECT_EQ(f.confidence, 1.0);
    EXPECT_EQ(f.confidence_basis, "source tree walk");
    EXPECT_EQ(f.entity_id, "core:project:p");
    EXPECT_EQ(f.related_entities, "[]");
    EXPECT_EQ(f.message, "source tree walk skipped 1 unreadable or invalid entry; analysis is incomplete for those paths");
    EXPECT_EQ(f.evidence, R"({"error_samples":["a: bad"],"errors_omitted":0,"project_root":"/p","skipped_entries":1})");
    EXPECT_EQ(f.properties, "{}");
    EXPECT_EQ(f.supports, "[]");
    EXPECT_EQ(f.supported_by, "[]");
    EXPECT_EQ(f.created_at, "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(f.updated_at, "2026-01-01T00:00:00.000Z");
}

TEST(SourceWalkFinding, IdDependsOnRootAndCountOnly) {
    auto a = source_walk_skipped_finding("/p", 25, std::vector<std::string>(10, "x"), 15, "e", "r1", "t1");
    auto b = source_walk_skipped_finding("/p", 25, {"y"}, 15, "other", "r2", "t2");
    auto c = source_walk_skipped_finding("/p", 7, {"y"}, 0, "e", "r1", "t1");
    auto d = source_walk_skipped_finding("/q", 25, {"y"}, 15, "e", "r1", "t1");
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a.id, c.id);
    EXPECT_NE(a.id, d.id);
    EXPECT_EQ(a.message, "source tree walk skipped 25 unreadable or invalid entries; analysis is incomplete for those paths");
    EXPECT_EQ(a.id.size(), std::string("core:finding:source-walk:").size() + 64);
}

} // namespace
} // namespace quillmark::analyze::walk
