// The completion report: the graph-totals line with its incremental and label parts, the
// run-delta line when the index cannot be read, the statistics' percentiles and the zero
// counters of a run without plug-ins.
#include <gtest/gtest.h>

#include "analyze/run/run_report.h"
#include "analyze/run/run_stats.h"
#include "support/temp_dir.h"

namespace quillmark::analyze::run {
namespace {

TEST(CompletionReport, SummaryLineParts) {
    struct Case {
        std::uint64_t skipped;
        std::optional<std::string> label;
        const char* line;
    } cases[] = {
        {0, std::nullopt, "analyze complete: run r completed (graph: 7 entities incl. 1 subsystems, 9 edges)"},
        {1, std::nullopt,
         "analyze complete: run r completed (graph: 7 entities incl. 1 subsystems, 9 edges; incremental: 1 unchanged "
         "file skipped)"},
        {3, std::nullopt,
         "analyze complete: run r completed (graph: 7 entities incl. 1 subsystems, 9 edges; incremental: 3 unchanged "
         "files skipped)"},
        {0, "emit:partial (2 intake warnings)",
         "analyze complete: run r completed (graph: 7 entities incl. 1 subsystems, 9 edges); emit:partial (2 intake "
         "warnings)"},
    };
    for (const auto& c : cases) EXPECT_EQ(completion_summary_line("r", {7, 1, 9}, c.skipped, c.label), c.line);
}

TEST(CompletionReport, UnreadableIndexGivesTheRunDeltaAndZeroSubsystems) {
    quillmark::testing::TempDir dir;
    ReportInput input;
    input.run_id = "r";
    input.entities_inserted = 5;
    input.edges_inserted = 2;
    input.skipped_files = 1;
    input.label = "emit:unreachable (x)";
    input.report = {"unreachable", "the findings POST never landed: x", "fix"};
    storage::Result<storage::Connection> unopened =
        storage::Connection::open(dir.path() / "missing" / "quillmark.db", storage::OpenMode::ReadOnly);
    input.totals = read_graph_totals(unopened);
    input.json = true;
    CompletionReport report = completion_report(input);
    EXPECT_EQ(report.summary, "analyze complete: run r completed (5 entities, 2 edges); emit:unreachable (x)\n");
    EXPECT_EQ(report.json,
              "{\n"
              "  \"run_id\": \"r\",\n"
              "  \"entities\": 5,\n"
              "  \"subsystems\": 0,\n"
              "  \"edges\": 2,\n"
              "  \"skipped_files\": 1,\n"
              "  \"emit\": {\n"
              "    \"reason_class\": \"unreachable\",\n"
              "    \"cause\": \"the findings POST never landed: x\",\n"
              "    \"fix\": \"fix\"\n"
              "  }\n"
              "}\n");
}

TEST(CompletionReport, RunDeltaCountsAreCappedInTheJsonBlock) {
    EXPECT_EQ(completion_json("r", {9223372036854775807, 0, 1}, 0, {"disabled", std::nullopt, std::nullopt}),
              "{\n  \"run_id\": \"r\",\n  \"entities\": 9223372036854775807,\n  \"subsystems\": 0,\n  \"edges\": 1,\n"
              "  \"skipped_files\": 0,\n  \"emit\": {\n    \"reason_class\": \"disabled\"\n  }\n}");
}

TEST(RunStats, ZeroCountersInByteOrder) {
    EXPECT_EQ(zero_run_stats(),
              R"({"ambiguous_edges_total":0,"dropped_edges_total":0,"edges_inserted":0,"entities_inserted":0,)"
              R"("extractor_parse_latency_p95_ms":0,"imports_skipped_external_total":0,)"
              R"("pyright_index_parse_latency_p95_ms":0,"pyright_query_latency_p95_ms":0,"reference_sites_total":0,)"
              R"("references_resolved_total":0,"references_skipped_cap_total":0,"references_skipped_external_total":0,)"
              R"("unresolved_call_sites_total":0,"unresolved_reference_sites_total":0})");
}

} // namespace
} // namespace quillmark::analyze::run
