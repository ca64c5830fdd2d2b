// `quillmark analyze` handing its findings to a scripted tracker: the scan-results body as
// sent, the outcome in the completion line and the run's statistics, and the prune request.
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "support/fake_http_server.h"

namespace quillmark::analyze::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using quillmark::testing::CannedReply;
using quillmark::testing::FakeHttpServer;
using quillmark::testing::RecordedRequest;

// The returned text is raw YAML, so the nesting depends on the two and four space indents. With
// `emit_findings` false the integration stays enabled, which is what lets the prune test reach the
// tracker without a findings post.
std::string tracker_yaml(const std::string& base_url, bool emit_findings) {
    return "integrations:\n  brindlet:\n    enabled: true\n    base_url: " + base_url +
           "\n    emit_findings: " + (emit_findings ? "true" : "false") + "\n";
}

// The lambda holds its own copy of `body`, so it stays valid after this function returns. It
// ignores the request, so each method and target gets the same 200 reply, and the tests must check
// routing on the recorded requests.
FakeHttpServer::Handler answer(std::string body) {
    return [body](const RecordedRequest&) { return CannedReply{.status = 200, .body = body}; };
}

// Two files with one finding each, and the tracker on at `base_url`.
void two_file_project(const AnalyzeProject& project, const std::string& base_url, bool emit_findings = true) {
    project.install_plugin("fixture");
    // The two files import each other and use one rule id, so their findings differ in severity,
    // path and message but not in rule.
    project.put("src/a.fx", "import src.b\nfinding warning QKRN-FX-NOTE look here\n");
    project.put("src/b.fx", "import src.a\nfinding error QKRN-FX-NOTE and here\n");
    project.put("quillmark.yaml", tracker_yaml(base_url, emit_findings));
}

// The port of a server that has gone: connecting to it is refused.
std::string closed_base_url() {
    // The return value is built before the local server is destroyed. The URL therefore names a
    // port that was really bound, and by the time the caller uses it nothing is listening there.
    FakeHttpServer gone(answer("{}"));
    return gone.base_url();
}

// The same unchanged project is analyzed twice against one server. The first body must carry
// `mark_unseen` true and the second false, so the order of the two runs matters.
TEST(TrackerExchange, RunFindingsArePostedOnceWithRelativePaths) {
    FakeHttpServer tracker(answer(R"({"findings_created":2})"));
    ASSERT_TRUE(tracker.ok());
    AnalyzeProject project;
    two_file_project(project, tracker.base_url());
    auto run = project.analyze({"--run-id", "r1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto requests = tracker.requests();
    // Both findings travel in one request: two findings, one post.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/v1/scan-results");
    // This pins the order of the leading fields up to the opening of the findings array. The
    // entries are matched by substring below, so their order within the array is left open.
    EXPECT_THAT(requests[0].body,
                StartsWith(R"({"scan_source":"quillmark","scan_run_id":"r1","mark_unseen":true,)"
                           R"("create_observations":false,"complete_scan_run":true,"findings":[)"));
    EXPECT_THAT(requests[0].body, HasSubstr(R"("path":"src/a.fx")"));
    EXPECT_THAT(requests[0].body, HasSubstr(R"("path":"src/b.fx")"));
    // The whole body is searched, so an absolute path in a message or any other field fails here,
    // not just one in `path`.
    EXPECT_THAT(requests[0].body, Not(HasSubstr(project.root().string())));
    // A reply without warnings gives the class `clean`, with no further keys in the `emit` object.
    // The completion line on stderr then carries no emit suffix, unlike the unreachable case
    // below.
    EXPECT_THAT(run.out, HasSubstr("\"emit\": {\n    \"reason_class\": \"clean\"\n  }\n}\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("; emit:")));
    // This has to be read before the rerun: the query has no run filter and relies on `runs`
    // holding a single row.
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_emission.status') FROM runs"), "emitted");

    auto rerun = project.analyze({"--run-id", "r2"});
    ASSERT_EQ(rerun.status, 0) << rerun.err;
    // `requests` is a copy taken after the first run, so it must be fetched again. The server
    // keeps earlier requests, which puts the second post at index 1.
    requests = tracker.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[1].body, StartsWith(R"({"scan_source":"quillmark","scan_run_id":"r2","mark_unseen":false,)"));
}

// A 200 reply can still be less than a full success: two entries in `warnings` turn the outcome
// into `partial`, while the exit status stays 0.
TEST(TrackerExchange, IntakeWarningsMakeThePostPartial) {
    FakeHttpServer tracker(answer(R"({"warnings":["w1","w2"]})"));
    ASSERT_TRUE(tracker.ok());
    AnalyzeProject project;
    two_file_project(project, tracker.base_url());
    auto run = project.analyze({"--run-id", "r1"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Without `--json` the completion line goes to stdout, and the emit outcome is the last thing
    // on it.
    EXPECT_THAT(run.out, EndsWith("; emit:partial (2 intake warnings)\n"));
    // SQLite's `json_extract` returns an array as compact JSON text, so the warnings are compared
    // as one string, in the order the tracker sent them.
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_emission.warnings') FROM runs"), R"(["w1","w2"])");
}

// A refused connection is reported in three places, the completion line, the JSON output and the
// run's statistics, but changes neither the exit status nor the stored run status.
TEST(TrackerExchange, UnreachableTrackerLeavesTheRunCompleted) {
    AnalyzeProject project;
    two_file_project(project, closed_base_url());
    auto run = project.analyze({"--run-id", "r1", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // With `--json` stdout holds the JSON, so the completion line is looked for on stderr. The
    // match stops before the connection error's own wording, which can differ between systems.
    EXPECT_THAT(run.err, HasSubstr("; emit:unreachable (POST Brindlet scan-results: "));
    EXPECT_THAT(run.out, HasSubstr("\"reason_class\": \"unreachable\""));
    EXPECT_EQ(project.query("SELECT status FROM runs"), "completed");
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_emission.rule_id') FROM runs"),
              "QKRN-INFRA-BRINDLET-UNREACHABLE");
}

TEST(TrackerExchange, PruneWithoutEmissionSendsTheCleanStaleRequest) {
    FakeHttpServer tracker(answer(R"({"findings_fixed":3})"));
    ASSERT_TRUE(tracker.ok());
    AnalyzeProject project;
    two_file_project(project, tracker.base_url(), false);
    auto run = project.analyze({"--run-id", "r1", "--prune-unseen"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto requests = tracker.requests();
    // A count of one also proves that no scan-results post went out, since emission is off in this
    // project.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/kest/findings/clean-stale");
    // The project sets no `prune_unseen_days`, so 30 is the default age.
    EXPECT_EQ(requests[0].body, R"({"scan_source":"quillmark","older_than_days":30,"actor":"quillmark-mcp"})");
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_prune') FROM runs"),
              R"({"endpoint":")" + tracker.base_url() +
                  R"(/api/kest/findings/clean-stale","findings_fixed":3,"older_than_days":30,"status":"pruned"})");
    // `json_extract` gives SQL NULL for an absent key, so `IS NULL` yields 1 when the statistics
    // hold no emission entry.
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_emission') IS NULL FROM runs"), "1");
}

TEST(TrackerExchange, PruneOutOfReachStillCompletes) {
    AnalyzeProject project;
    const std::string base = closed_base_url();
    project.install_plugin("fixture");
    project.put("a.fx", "import a\n");
    // The configuration is written out here because `tracker_yaml` has no place for
    // `prune_unseen_days`.
    project.put("quillmark.yaml", "integrations:\n  brindlet:\n    enabled: true\n    base_url: " + base +
                                      "\n    prune_unseen_days: 9\n");
    auto run = project.analyze({"--run-id", "r1", "--prune-unseen"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(project.query("SELECT status FROM runs"), "completed");
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_prune.status') FROM runs"), "unreachable");
    // The configured 9 replaces the default of 30 and is recorded even though the request never
    // got through.
    EXPECT_EQ(project.query("SELECT json_extract(stats, '$.brindlet_prune.older_than_days') FROM runs"), "9");
    EXPECT_THAT(project.query("SELECT json_extract(stats, '$.brindlet_prune.error') FROM runs"),
                StartsWith("POST Brindlet clean-stale: "));
}

} // namespace
} // namespace quillmark::analyze::testing
