// Which tracker findings belong to an entity, and the confidence labels of the finding rows.
#include "mcp/tools/shared/tarnwick_findings.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::mcp {
namespace {

using base::Json;
using federation::brindlet::TarnwickFinding;

// Takes the metadata as JSON text, so a test can also pass null or a value of the wrong type where
// an object is usual.
TarnwickFinding finding(std::string rule_id, const char* metadata) {
    TarnwickFinding f;
    f.rule_id = std::move(rule_id);
    f.message = "tainted flow";
    f.metadata = base::parse_json(metadata).value();
    return f;
}

// Joins the ids in list order, so one string comparison checks which findings were kept and also
// their order.
std::string rule_ids(const std::vector<TarnwickFinding>& findings) {
    std::string out;
    for (const auto& f : findings) {
        if (!out.empty()) out += ' ';
        out += f.rule_id;
    }
    return out;
}

TEST(TarnwickResolutionConfidence, Labels) {
    EXPECT_EQ(tarnwick_resolution_confidence_label(TarnwickResolutionConfidence::Exact), Json("exact"));
    EXPECT_EQ(tarnwick_resolution_confidence_label(TarnwickResolutionConfidence::Heuristic), Json("heuristic"));
    EXPECT_EQ(tarnwick_resolution_confidence_label(TarnwickResolutionConfidence::None), Json("none"));
}

TEST(FilterTarnwickFindingsByQualname, KeepsExactMatchesAndCountsFindingsWithoutAName) {
    // Five of these have no usable name: no-tarnwick, number-name, null-metadata,
    // tarnwick-not-object and no-qualname. other and prefix do carry a name, so they are dropped
    // without being counted; pkg.mod.f2 shows that a shared beginning is not a match.
    std::vector<TarnwickFinding> findings = {
        finding("match1", R"({"tarnwick":{"qualname":"pkg.mod.f","tier":"high"}})"),
        finding("other", R"({"tarnwick":{"qualname":"pkg.mod.g"}})"),
        finding("no-tarnwick", R"({"source":"scan"})"),
        finding("prefix", R"({"tarnwick":{"qualname":"pkg.mod.f2"}})"),
        finding("number-name", R"({"tarnwick":{"qualname":7}})"),
        finding("null-metadata", "null"),
        finding("tarnwick-not-object", R"({"tarnwick":"pkg.mod.f"})"),
        finding("no-qualname", R"({"tarnwick":{}})"),
        finding("match2", R"({"tarnwick":{"qualname":"pkg.mod.f"}})"),
    };
    const auto kept = filter_tarnwick_findings_by_qualname(std::move(findings), "python:function:pkg.mod.f");
    EXPECT_EQ(rule_ids(kept.findings), "match1 match2");
    EXPECT_EQ(kept.omitted_no_qualname, 5u);
    // The kept findings are whole.
    EXPECT_EQ(kept.findings[0].metadata.at("tarnwick").at("tier"), "high");
}

TEST(FilterTarnwickFindingsByQualname, AnIdWithoutQualifiedNameKeepsAndCountsNothing) {
    // None of these ids has text after a second colon. The finding named b would match if the last
    // part of a:b were taken for the name, and the unnamed one shows that the count stays 0 as
    // well when there is nothing to compare with.
    for (const char* id : {"a:b", "a:b:", "plain"}) {
        std::vector<TarnwickFinding> findings = {finding("named", R"({"tarnwick":{"qualname":"b"}})"),
                                                 finding("unnamed", "{}")};
        const auto kept = filter_tarnwick_findings_by_qualname(std::move(findings), id);
        EXPECT_TRUE(kept.findings.empty()) << id;
        EXPECT_EQ(kept.omitted_no_qualname, 0u) << id;
    }
}

TEST(FilterTarnwickFindingsByQualname, QualifiedNamesKeepTheirColons) {
    // The name is what follows the second colon of the id, here src/a:b.py. Cutting at the last
    // colon would give b.py and keep the wrong finding. Both findings have a name, so nothing is
    // counted as omitted.
    std::vector<TarnwickFinding> findings = {finding("file", R"({"tarnwick":{"qualname":"src/a:b.py"}})"),
                                             finding("cut", R"({"tarnwick":{"qualname":"b.py"}})")};
    const auto kept = filter_tarnwick_findings_by_qualname(std::move(findings), "core:file:src/a:b.py");
    EXPECT_EQ(rule_ids(kept.findings), "file");
    EXPECT_EQ(kept.omitted_no_qualname, 0u);
}

} // namespace
} // namespace quillmark::mcp
