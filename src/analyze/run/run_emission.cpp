// Reducing a tracker emission outcome to a label and a report; pure functions that tolerate
// any shape, reading only `status`, `error`, `warnings` and `reason`.
#include "analyze/run/run_emission.h"

#include <cstddef>

#include <fmt/format.h>

namespace quillmark::analyze::run {
namespace {

// Stands in for a status that is absent or not text. It equals none of the handled statuses, so
// such an outcome ends in the unrecognized-status branch and shows up there as `<missing>`.
constexpr const char* kMissingStatus = "<missing>";
constexpr const char* kPartialFix =
    "inspect brindlet_emission.warnings in stats.json; fix the flagged fields and re-emit to complete the ingest";
constexpr const char* kUnreachableFix =
    "check the Brindlet endpoint is up and reachable, then re-run analyze (or `analyze --resume RUN_ID`) to re-emit";
constexpr const char* kSkippedFix =
    "check the analyze logs for the flush/read/open failure behind this skip, then re-run analyze to re-emit";
constexpr const char* kDriftFix = "(contract drift) report the unexpected emit status to the kest hub";
constexpr const char* kNoFindingsReason = "no_postrun_findings_with_path";

// A member's text, or none when it is missing or not text.
std::optional<std::string> text_member(const base::Json& outcome, const char* key) {
    // An outcome that is an array, a number or bare text has no members, so it reads the same as
    // an object lacking the key.
    if (!outcome.is_object()) return std::nullopt;
    auto it = outcome.find(key);
    if (it == outcome.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string status_of(const base::Json& outcome) { return text_member(outcome, "status").value_or(kMissingStatus); }

// The number of intake warnings: the length of a `warnings` array, 0 for anything else.
std::size_t warning_count(const base::Json& outcome) {
    // Reached only after `status` was read as "emitted", so the outcome is an object here.
    auto it = outcome.find("warnings");
    if (it == outcome.end() || !it->is_array()) return 0;
    return it->size();
}

const char* warning_word(std::size_t n) { return n == 1 ? "warning" : "warnings"; }

} // namespace

// Gives no label exactly where emission_report answers "disabled" or "clean"; a status handled in
// one function needs the same branch in the other. For example, "emitted" with a one-element
// `warnings` array gives `emit:partial (1 intake warning)`.
std::optional<std::string> emission_label(const base::Json& outcome) {
    if (outcome.is_null()) return std::nullopt;
    std::string status = status_of(outcome);
    if (status == "unreachable")
        return fmt::format("emit:unreachable ({})", text_member(outcome, "error").value_or("unreachable"));
    if (status == "emitted") {
        std::size_t n = warning_count(outcome);
        if (n == 0) return std::nullopt;
        return fmt::format("emit:partial ({} intake {})", n, warning_word(n));
    }
    if (status == "skipped") {
        auto reason = text_member(outcome, "reason");
        // A missing reason compares unequal to the constant, so a skip without a reason is still
        // labelled, as `emit:skipped (skipped)`.
        if (reason == kNoFindingsReason) return std::nullopt;
        return fmt::format("emit:skipped ({})", reason.value_or("skipped"));
    }
    return fmt::format("emit:degraded (unrecognized status {})", status);
}

EmissionReport emission_report(const base::Json& outcome) {
    // Null has to be told apart first: status_of would turn it into `<missing>`, and an emission
    // that did not run would be reported as an error.
    if (outcome.is_null()) return {"disabled", std::nullopt, std::nullopt};
    std::string status = status_of(outcome);
    if (status == "unreachable")
        return {"unreachable",
                fmt::format("the findings POST never landed: {}", text_member(outcome, "error").value_or("unreachable")),
                kUnreachableFix};
    if (status == "emitted") {
        std::size_t n = warning_count(outcome);
        // A `warnings` value that is missing or not an array counts as 0 and so lands here too.
        if (n == 0) return {"clean", std::nullopt, std::nullopt};
        return {"partial",
                fmt::format("Brindlet accepted the batch but flagged {} intake {} (findings rejected or coerced)", n,
                            warning_word(n)),
                kPartialFix};
    }
    if (status == "skipped") {
        auto reason = text_member(outcome, "reason");
        if (reason == kNoFindingsReason) return {"clean", std::nullopt, std::nullopt};
        return {"error", fmt::format("emit aborted before the wire (pre-POST failure: {})", reason.value_or("skipped")),
                kSkippedFix};
    }
    // Catches a missing status as well as an unknown one, so neither can pass as clean.
    return {"error", fmt::format("unrecognized Brindlet emit status {}", status), kDriftFix};
}

// When both reports have something to say, the run report wins and the post-run one is dropped.
EmissionReport merge_emission_reports(const EmissionReport& run_report, const std::optional<EmissionReport>& post_report) {
    auto quiet = [](const EmissionReport& r) { return r.reason_class == "disabled" || r.reason_class == "clean"; };
    if (!quiet(run_report)) return run_report;
    if (post_report && !quiet(*post_report)) return *post_report;
    // With nothing to tell on either side, the run's own class stays: "disabled" is kept even if
    // the post-run report is "clean".
    return run_report;
}

} // namespace quillmark::analyze::run
