// The completion report of a completed run: one line on standard output with the graph as the
// index holds it once every pass has written (or this run's own counts when the index cannot be
// read), and with --json a pretty-printed block after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analyze/run/run_emission.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::run {

struct GraphTotals {
    std::int64_t entities = 0;
    std::int64_t subsystems = 0;
    std::int64_t edges = 0;
};

// The three counts, read through the run's read connection; nothing when the index cannot be read.
std::optional<GraphTotals> read_graph_totals(storage::Result<storage::Connection>& reader);

struct ReportInput {
    std::string run_id;
    std::uint64_t entities_inserted = 0;
    std::uint64_t edges_inserted = 0;
    std::uint64_t skipped_files = 0;
    std::optional<std::string> label; // the run emission's label, else the post-commit one
    EmissionReport report;            // the merged emission report
    std::optional<GraphTotals> totals; // the index's; else the run's own counts are shown
    bool json = false;
};

// "analyze complete: run {} completed (graph: {} entities incl. {} subsystems, {} edges{}){}".
std::string completion_summary_line(std::string_view run_id, const GraphTotals& totals, std::uint64_t skipped_files,
                                    const std::optional<std::string>& label);

// "analyze complete: run {} completed ({} entities, {} edges){}".
std::string run_delta_line(std::string_view run_id, std::uint64_t entities, std::uint64_t edges,
                           const std::optional<std::string>& label);

// The --json block: run_id, entities, subsystems, edges, skipped_files, emit, in that order.
std::string completion_json(std::string_view run_id, const GraphTotals& totals, std::uint64_t skipped_files,
                            const EmissionReport& report);

struct CompletionReport {
    std::string summary; // the completion line and a line feed
    std::string json;    // with --json, the block and a line feed; else empty
};

// The report of a completed run.
CompletionReport completion_report(const ReportInput& input);

} // namespace quillmark::analyze::run
