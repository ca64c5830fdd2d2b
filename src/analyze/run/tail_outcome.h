// What the tail of an analyze run made (clustering, the tracker exchanges, the graph totals),
// apart from the commit that uses it, so that the run statistics can read it too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analyze/run/run_report.h"
#include "base/json/json.h"

namespace quillmark::analyze::run {

// What the tail of the run made, for the statistics and the completion report.
struct TailOutcome {
    base::Json clustering_summary = nullptr; // null when clustering did not run or failed
    // The subsystems this run's clustering stands for; absent when clustering did not run, was
    // disabled or failed, and then no earlier subsystem is retired.
    std::optional<std::vector<std::string>> current_subsystem_ids;
    base::Json run_emission = nullptr;  // the run-findings emission block; null when it did not run
    base::Json prune_outcome = nullptr; // --prune-unseen's outcome; null when it did not run
    base::Json post_emission = nullptr; // the post-run emission block; null when it did not run
    // The graph once every pass has written, for the completion report of a completed run.
    std::optional<GraphTotals> graph_totals;
};

} // namespace quillmark::analyze::run
