// Emission labels and reports: every outcome shape the tracker hand-over can leave, and the
// merge of the run's two reports.
#include <gtest/gtest.h>

#include "analyze/run/run_emission.h"

namespace quillmark::analyze::run {
namespace {

// Checks how the JSON outcome of a findings hand-over becomes a short label and a structured
// report, and how two such reports are merged into one. The first test parses each row's text and
// gives the same value to emission_label and emission_report, so a row pins both views of one
// outcome. The second builds its reports by hand and needs no JSON. Reports are compared whole, so
// the class, the message and the fix text must all match.
struct EmissionCase {
    const char* outcome; // JSON text
    // Empty when the outcome leaves nothing to flag: disabled, clean, or skipped because there was
    // nothing to send.
    std::optional<std::string> label;
    EmissionReport report;
};

// The fix texts are matched word for word, so rewording one in the code under test means changing
// it here too.
const char* kUnreachableFix =
    "check the Brindlet endpoint is up and reachable, then re-run analyze (or `analyze --resume RUN_ID`) to re-emit";
const char* kPartialFix =
    "inspect brindlet_emission.warnings in stats.json; fix the flagged fields and re-emit to complete the ingest";
const char* kSkippedFix =
    "check the analyze logs for the flush/read/open failure behind this skip, then re-run analyze to re-emit";
const char* kDriftFix = "(contract drift) report the unexpected emit status to the kest hub";

TEST(Emission, LabelAndReportOfEveryOutcome) {
    // Malformed fields fall back instead of failing: a `warnings` that is no array counts as none,
    // a `reason` of 7 gives the word "skipped", and a `status` of 3 or a top-level array reads as
    // `<missing>`. Label and report class may differ: a failed skip is labelled `emit:skipped` yet
    // reported as "error".
    const EmissionCase cases[] = {
        {"null", std::nullopt, {"disabled", std::nullopt, std::nullopt}},
        {R"({"status":"emitted","warnings":[]})", std::nullopt, {"clean", std::nullopt, std::nullopt}},
        {R"({"status":"emitted"})", std::nullopt, {"clean", std::nullopt, std::nullopt}},
        {R"({"status":"emitted","warnings":"x"})", std::nullopt, {"clean", std::nullopt, std::nullopt}},
        {R"({"status":"emitted","warnings":[{}]})",
         "emit:partial (1 intake warning)",
         {"partial", "Brindlet accepted the batch but flagged 1 intake warning (findings rejected or coerced)",
          kPartialFix}},
        {R"({"status":"emitted","warnings":[1,2]})",
         "emit:partial (2 intake warnings)",
         {"partial", "Brindlet accepted the batch but flagged 2 intake warnings (findings rejected or coerced)",
          kPartialFix}},
        {R"({"status":"unreachable","error":"connection refused"})",
         "emit:unreachable (connection refused)",
         {"unreachable", "the findings POST never landed: connection refused", kUnreachableFix}},
        {R"({"status":"unreachable"})",
         "emit:unreachable (unreachable)",
         {"unreachable", "the findings POST never landed: unreachable", kUnreachableFix}},
        {R"({"status":"skipped","reason":"no_postrun_findings_with_path"})",
         std::nullopt,
         {"clean", std::nullopt, std::nullopt}},
        {R"({"status":"skipped","reason":"read_failed"})",
         "emit:skipped (read_failed)",
         {"error", "emit aborted before the wire (pre-POST failure: read_failed)", kSkippedFix}},
        {R"({"status":"skipped","reason":7})",
         "emit:skipped (skipped)",
         {"error", "emit aborted before the wire (pre-POST failure: skipped)", kSkippedFix}},
        {R"({"status":"weird"})",
         "emit:degraded (unrecognized status weird)",
         {"error", "unrecognized Brindlet emit status weird", kDriftFix}},
        {R"({})",
         "emit:degraded (unrecognized status <missing>)",
         {"error", "unrecognized Brindlet emit status <missing>", kDriftFix}},
        {R"({"status":3})",
         "emit:degraded (unrecognized status <missing>)",
         {"error", "unrecognized Brindlet emit status <missing>", kDriftFix}},
        {R"([1])",
         "emit:degraded (unrecognized status <missing>)",
         {"error", "unrecognized Brindlet emit status <missing>", kDriftFix}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        auto outcome = base::Json::parse(c.outcome);
        EXPECT_EQ(emission_label(outcome), c.label);
        EXPECT_EQ(emission_report(outcome), c.report);
    }
}

// The run's report stands unless it is clean or disabled and the later one is neither. When both
// are quiet the run's own class is kept, so clean with disabled stays clean, and disabled with
// clean stays disabled.
TEST(Emission, RunReportWinsUnlessItHasNothingToSay) {
    EmissionReport clean{"clean", std::nullopt, std::nullopt};
    EmissionReport disabled{"disabled", std::nullopt, std::nullopt};
    EmissionReport partial{"partial", "p", "f"};
    EmissionReport unreachable{"unreachable", "u", "f"};
    struct Case {
        EmissionReport run;
        std::optional<EmissionReport> post;
        EmissionReport merged;
    } cases[] = {
        {clean, unreachable, unreachable},
        {partial, unreachable, partial},
        {disabled, std::nullopt, disabled},
        {clean, disabled, clean},
        {disabled, clean, disabled},
        {disabled, partial, partial},
    };
    // The message names only the run side's class, which several rows share.
    for (const auto& c : cases) EXPECT_EQ(merge_emission_reports(c.run, c.post), c.merged) << c.run.reason_class;
}

} // namespace
} // namespace quillmark::analyze::run
