// The scan-results body built from a run's findings, the two URLs and the two answers.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "federation/brindlet/scan_results.h"

namespace quillmark::federation::brindlet {
namespace {

// The three list columns hold JSON as text. supported_by is an object on purpose: the expected
// bodies show it sent as an empty list, so a column of the wrong shape does not spoil the finding.
storage::query::EmissionFinding row(std::optional<std::string> path) {
    return {.id = "f1",
            .rule_id = "QKRN-X",
            .kind = "defect",
            .severity = "WARN",
            .message = "m",
            .entity_id = "core:file:a.py",
            .related_entities = "[\"e2\"]",
            .supports = "[]",
            .supported_by = "{}",
            .source_file_path = std::move(path)};
}

TEST(ScanResultsBody, FindingsAreBuiltAndBlankPathsCounted) {
    // The blanks around the path must be gone in the body, which has "src/a.py".
    auto a = row(" src/a.py ");
    a.source_line_start = 3;
    a.source_line_end = 4;
    a.confidence = 0.5;
    a.confidence_basis = "heuristic";
    auto nan = row("b.py");
    // JSON has no NaN, so the confidence is sent as null. The key stays, whereas the lines and the
    // confidence basis this row lacks are left out.
    nan.confidence = std::numeric_limits<double>::quiet_NaN();
    nan.severity = "Error";
    // Four rows go in: the one without a path and the one whose path is only blanks are counted as
    // skipped, the other two are built. findings_total counts just those built, so the two numbers
    // add up to the input.
    auto built = build_scan_results_body({a, row(std::nullopt), row(" \t"), nan}, {"r1", true, true});
    EXPECT_EQ(built.findings_total, 2u);
    EXPECT_EQ(built.skipped_no_path, 2u);
    // Compared as text because the order of keys counts: the outer ones keep a fixed order, those
    // within a finding are alphabetical. The severity is sent twice, mapped for the tracker and
    // unchanged as internal_severity.
    EXPECT_EQ(serialize(built.body),
              R"({"scan_source":"quillmark","scan_run_id":"r1","mark_unseen":true,"create_observations":false,)"
              R"("complete_scan_run":true,"findings":[{"line_end":4,"line_start":3,"message":"m","metadata":)"
              R"({"confidence":0.5,"confidence_basis":"heuristic","kind":"defect","quillmark":{"entity_id":)"
              R"("core:file:a.py","internal_severity":"WARN","internal_status":"open","related_entities":["e2"],)"
              R"("supported_by":[],"supports":[]}},"path":"src/a.py","rule_id":"QKRN-X","severity":"medium"},)"
              R"({"message":"m","metadata":{"confidence":null,"kind":"defect","quillmark":{"entity_id":)"
              R"("core:file:a.py","internal_severity":"Error","internal_status":"open","related_entities":["e2"],)"
              R"("supported_by":[],"supports":[]}},"path":"b.py","rule_id":"QKRN-X","severity":"info"}]})");
}

TEST(ScanResultsBody, NoRunIdAndNoFindings) {
    // Without a run id the key is left out, not sent as null, while an empty list of findings is
    // still sent.
    auto built = build_scan_results_body({}, {std::nullopt, false, false});
    EXPECT_EQ(serialize(built.body), R"({"scan_source":"quillmark","mark_unseen":false,"create_observations":false,)"
                                     R"("complete_scan_run":false,"findings":[]})");
}

TEST(ScanResultsBody, SeverityMapping) {
    // The match is case-sensitive: "WARN" is medium, but "warn" falls to info like every other
    // name in the table that has no level of its own.
    const std::pair<const char*, const char*> cases[] = {
        {"CRITICAL", "critical"}, {"ERROR", "high"}, {"WARN", "medium"}, {"warn", "info"}, {"INFO", "info"}, {"NONE", "info"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(tracker_severity(in), out) << in;
}

TEST(ScanResultsUrl, SlashesAndProject) {
    // All the slashes at the end of the base are dropped, not just one, and a project of only
    // blanks counts as none.
    EXPECT_EQ(scan_results_url("http://h//", std::nullopt), "http://h/api/v1/scan-results");
    EXPECT_EQ(scan_results_url("http://h", std::string("  ")), "http://h/api/v1/scan-results");
    EXPECT_EQ(scan_results_url("http://h", std::string(" a&b ")), "http://h/api/v1/scan-results?project=a&b");
    EXPECT_EQ(clean_stale_url("http://h/"), "http://h/api/kest/findings/clean-stale");
}

TEST(ScanResultsAnswers, DecodeDefaultsArraysAndRefusals) {
    auto empty = decode_scan_results_response("{}");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->findings_created, 0u);
    EXPECT_TRUE(empty->warnings.empty());
    auto warned = decode_scan_results_response(R"({"findings_updated":2,"warnings":["w1","w2"]})");
    ASSERT_TRUE(warned.ok());
    EXPECT_EQ(warned->findings_updated, 2u);
    EXPECT_EQ(warned->warnings, (std::vector<std::string>{"w1", "w2"}));
    // Only an absent list is taken as empty: null, an element that is not a string and a repeated
    // key are each refused.
    EXPECT_FALSE(decode_scan_results_response(R"({"warnings":null})").ok());
    EXPECT_FALSE(decode_scan_results_response(R"({"warnings":[1]})").ok());
    EXPECT_FALSE(decode_scan_results_response(R"({"files_created":1,"files_created":2})").ok());
    // The array form works here too, with the count of fixed findings in first place.
    auto fixed = decode_clean_stale_response("[3]");
    ASSERT_TRUE(fixed.ok());
    EXPECT_EQ(fixed->findings_fixed, 3u);
    EXPECT_EQ(serialize(CleanStaleBody{"quillmark", 30, "quillmark-mcp"}),
              R"({"scan_source":"quillmark","older_than_days":30,"actor":"quillmark-mcp"})");
}

} // namespace
} // namespace quillmark::federation::brindlet
