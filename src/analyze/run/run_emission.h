// What the completion report makes of a tracker emission outcome: the short label of the
// completion line, the class/cause/fix report of the --json block, and the merge of the run's
// two reports.
#pragma once

#include <optional>
#include <string>

#include "base/json/json.h"

namespace quillmark::analyze::run {

struct EmissionReport {
    std::string reason_class; // "clean", "disabled", "error", "partial" or "unreachable"
    std::optional<std::string> cause;
    std::optional<std::string> fix;

    bool operator==(const EmissionReport&) const = default;
};

// The label of an emission outcome (JSON null when the emission did not run), or none.
std::optional<std::string> emission_label(const base::Json& outcome);

EmissionReport emission_report(const base::Json& outcome);

// The run-findings report, unless it has nothing to say ("disabled" or "clean") and the
// post-run report does.
EmissionReport merge_emission_reports(const EmissionReport& run_report, const std::optional<EmissionReport>& post_report);

} // namespace quillmark::analyze::run
