// Building the completion line and the --json block from the index's totals.
#include "analyze/run/run_report.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "base/json/json.h"
#include "base/log/log.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::analyze::run {
namespace {

// Index totals, when present, give the graph line; without them the report falls back to what the
// run itself inserted. A failed read of the totals therefore changes the wording and numbers of
// the report but is not an error of the run. completion_report makes that choice and adds the line
// feeds, which the line and block builders leave out.
std::string label_suffix(const std::optional<std::string>& label) { return label ? "; " + *label : std::string(); }

// The comparison is made unsigned, before the cast, because a count above the signed maximum would
// turn negative: 2^63 comes out as 2^63 - 1.
std::int64_t capped(std::uint64_t n) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

} // namespace

std::optional<GraphTotals> read_graph_totals(storage::Result<storage::Connection>& reader) {
    if (!reader.ok()) {
        base::log::warn("quillmark::analyze", "analyze complete: graph-total read failed; reporting run delta",
                        {{"error", reader.error().message()}});
        return std::nullopt;
    }
    auto entities = storage::query::count_entities(*reader);
    auto subsystems = storage::query::count_subsystems(*reader);
    auto edges = storage::query::count_edges(*reader);
    // The totals are all or nothing: one failed count drops the other two, so a line never mixes
    // index totals with the run's own counts.
    if (!entities.ok() || !subsystems.ok() || !edges.ok()) return std::nullopt;
    return GraphTotals{*entities, *subsystems, *edges};
}

std::string completion_summary_line(std::string_view run_id, const GraphTotals& totals, std::uint64_t skipped_files,
                                    const std::optional<std::string>& label) {
    // Stays empty when no file was skipped, so its placeholder leaves no trace. One skipped file
    // gives "; incremental: 1 unchanged file skipped", the separator being part of the text.
    std::string incremental;
    if (skipped_files > 0)
        incremental = fmt::format("; incremental: {} unchanged {} skipped", skipped_files,
                                  skipped_files == 1 ? "file" : "files");
    return fmt::format("analyze complete: run {} completed (graph: {} entities incl. {} subsystems, {} edges{}){}",
                       run_id, totals.entities, totals.subsystems, totals.edges, incremental, label_suffix(label));
}

std::string run_delta_line(std::string_view run_id, std::uint64_t entities, std::uint64_t edges,
                           const std::optional<std::string>& label) {
    return fmt::format("analyze complete: run {} completed ({} entities, {} edges){}", run_id, entities, edges,
                       label_suffix(label));
}

std::string completion_json(std::string_view run_id, const GraphTotals& totals, std::uint64_t skipped_files,
                            const EmissionReport& report) {
    base::OrderedJson emit = base::OrderedJson::object();
    emit["reason_class"] = report.reason_class;
    // An absent cause or fix leaves its key out instead of writing null, so a reader of the block
    // must allow for either missing.
    if (report.cause) emit["cause"] = *report.cause;
    if (report.fix) emit["fix"] = *report.fix;
    base::OrderedJson block = base::OrderedJson::object();
    block["run_id"] = std::string(run_id);
    block["entities"] = totals.entities;
    block["subsystems"] = totals.subsystems;
    block["edges"] = totals.edges;
    block["skipped_files"] = skipped_files;
    block["emit"] = std::move(emit);
    return base::dump_pretty(block, 2);
}

CompletionReport completion_report(const ReportInput& input) {
    const std::optional<GraphTotals>& totals = input.totals;
    CompletionReport report;
    if (totals) {
        report.summary = completion_summary_line(input.run_id, *totals, input.skipped_files, input.label);
    } else {
        // This line has no place for the skipped files; in the fallback their count appears only
        // in the JSON block.
        report.summary = run_delta_line(input.run_id, input.entities_inserted, input.edges_inserted, input.label);
    }
    report.summary += '\n';
    if (!input.json) return report;
    // The block keeps the same keys without index totals: the run's counts are capped to fit the
    // signed fields, and subsystems is 0 because the input carries no such count.
    GraphTotals shown = totals.value_or(
        GraphTotals{capped(input.entities_inserted), 0, capped(input.edges_inserted)});
    report.json = completion_json(input.run_id, shown, input.skipped_files, input.report) + '\n';
    return report;
}

} // namespace quillmark::analyze::run
