// entity_issue_list over `quillmark serve` with a fake tracker on 127.0.0.1 found through
// KEST_BRINDLET_URL: the integration switched off, associations filed as matched, drifted and
// not found with their details, a failing detail fetch, a closed port, and a truncated files
// page that leaves the findings section unavailable.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analyze/support/analyze_run_support.h"
#include "base/json/json.h"
#include "support/fake_http_server.h"
#include "support/run_program.h"
#include "support/tool_calls.h"

namespace quillmark::testing {
namespace {

using analyze::testing::AnalyzeProject;
using base::Json;

// Runs the real serve program against a project that has already been analyzed and checks the JSON
// envelopes it prints. A TrackerProject holds the tree and the target's content hash; its
// associations() echo that hash back, so the fake tracker's answers agree with the index serve
// reads. Most tests call enable_tracker() first, start a FakeHttpServer whose handler is
// tracker_reply, then pass its base URL to call() or target_issues(). The issue_status argument of
// tracker_reply is what changes the outcome from one test to another.
constexpr const char* kIssuesTarget = "fixture:function:app.target";

struct TrackerProject {
    AnalyzeProject project;
    std::string hash;

    TrackerProject() {
        project.install_plugin("fixture");
        project.put("app.fx", "def target\ncall helper\ndef helper\n");
        project.put("lib.fx", "def other\n");
        auto analyzed = project.analyze({});
        EXPECT_EQ(analyzed.status, 0) << analyzed.err;
        // The hash is read back from the index, not computed here, so an association carrying it
        // counts as matched. An empty value would undermine the matched case, hence the check that
        // follows.
        hash = project.query(std::string("SELECT content_hash FROM entities WHERE id = '") + kIssuesTarget + "'");
        EXPECT_FALSE(hash.empty());
        // The trailing newline is deliberate input: the header test expects exactly "Bearer t0k",
        // so the line end must not reach the header.
        project.put(".kest/brindlet/federation_token", "t0k\n");
    }

    // Must run before call(), because each call() starts a new serve process on the tree as it
    // stands. Without it the tree has no quillmark.yaml and the integration answers as disabled.
    void enable_tracker() const { project.put("quillmark.yaml", "integrations:\n  brindlet:\n    enabled: true\n"); }

    // The envelopes of one serve session whose tracker lives at `url`.
    std::vector<Json> call(const std::string& url, const ToolCalls& calls) const {
        ProgramOptions options;
        options.env = {{"KEST_BRINDLET_URL", url}};
        options.stdin_text = tool_call_session_input(calls);
        // Exit status 0 is expected even when the tracker is unreachable or returns errors; such
        // failures show up inside the envelopes.
        auto run = run_quillmark({"serve", "--path", project.root().string()}, options);
        EXPECT_EQ(run.status, 0) << run.err;
        auto answers = answers_by_id(run.out);
        std::vector<Json> out;
        // Request ids run from 1 in the order of the calls. A missing answer becomes a null Json
        // instead of being skipped, so out[i] still belongs to calls[i].
        for (std::size_t id = 1; id <= calls.size(); ++id)
            out.push_back(answers.count(id) != 0 ? tool_envelope(answers.at(id)) : Json());
        return out;
    }

    // The envelope of entity_issue_list on the target function alone.
    Json target_issues(const std::string& url) const {
        return call(url, {{"entity_issue_list", {{"id", kIssuesTarget}, {"include_contained", false}}}}).at(0);
    }

    // Gives one association per outcome: ISS-1 carries the current hash and is matched, ISS-2
    // carries "old" and is drifted, and ISS-3 names an entity that the sources never define and is
    // not found.
    Json associations() const {
        return Json{{"associations",
                     {{{"issue_id", "ISS-1"}, {"quillmark_entity_id", kIssuesTarget}, {"content_hash_at_attach", hash}},
                      {{"issue_id", "ISS-2"}, {"quillmark_entity_id", kIssuesTarget}, {"content_hash_at_attach", "old"}},
                      {{"issue_id", "ISS-3"},
                       {"quillmark_entity_id", "fixture:function:app.gone"},
                       {"content_hash_at_attach", "x"}}}}};
    }
};

CannedReply tracker_reply(const TrackerProject& fx, const RecordedRequest& req, int issue_status) {
    // A prefix test is needed because the lookup key follows in the query string; the issue routes
    // below have no query and are compared whole.
    if (req.target.starts_with("/api/entity-associations")) return {200, base::dump_compact(fx.associations())};
    // Only ISS-1 takes the status chosen by the test. The body "boom" matters for 500, since it is
    // quoted in the reported reason.
    if (req.target == "/api/kest/issues/ISS-1") return {issue_status, issue_status == 500 ? "boom" : "{}"};
    if (req.target == "/api/kest/issues/ISS-2")
        return {200, R"({"id":"ISS-2","title":"Fix it","status":"open","priority":2})"};
    // The one item shares the prefix app.fx but is not that path, and has_more says the list goes
    // on, so the page cannot prove the file is absent.
    if (req.target.starts_with("/api/kest/files"))
        return {200, R"({"items":[{"file_id":"f1","path":"app.fx.orig"}],"has_more":true})"};
    return {404, "no route"};
}

// The newline inside the token would end the header line early. Serve has to fail at startup with
// an empty stdout, and the part after the break, "ret", must not appear in the error text.
TEST(ServeTrackerIssues, ATokenThatWouldSplitAHeaderStopsServeUnshown) {
    TrackerProject fx;
    fx.enable_tracker();
    ProgramOptions options;
    options.env = {{"BRINDLET_API_TOKEN", "sec\nret"}};
    auto run = run_quillmark({"serve", "--path", fx.project.root().string()}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: build Brindlet HTTP client\n\nCaused by:\n    build Brindlet HTTP client: "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("ret"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(ServeTrackerIssues, AnInactiveIntegrationAnswersDisabledWithoutReadingTheIndex) {
    TrackerProject fx;
    // The id does not exist, yet the envelope is ok with a disabled result and no lookup error,
    // which shows that the integration check comes first.
    const auto envelopes = fx.call("http://127.0.0.1:9", {{"entity_issue_list", {{"id", "no:such:thing"}}}});
    ASSERT_EQ(envelopes.size(), 1u);
    EXPECT_EQ(envelopes[0]["ok"], true) << envelopes[0];
    const Json& result = envelopes[0]["result"];
    EXPECT_EQ(result["available"], false);
    EXPECT_EQ(result["reason"], "brindlet-disabled");
    EXPECT_EQ(result["message"], "Brindlet integration is disabled");
}

TEST(ServeTrackerIssues, AssociationsAreFiledAndEnrichedWithTheClientHeaders) {
    TrackerProject fx;
    fx.enable_tracker();
    FakeHttpServer tracker([&](const RecordedRequest& req) { return tracker_reply(fx, req, 404); });
    ASSERT_TRUE(tracker.ok());
    const Json envelope = fx.target_issues(tracker.base_url());
    ASSERT_EQ(envelope["ok"], true) << envelope;
    const Json& result = envelope["result"];
    EXPECT_EQ(result["result_kind"], "matched");
    ASSERT_EQ(result["matched"].size(), 1u);
    ASSERT_EQ(result["drifted"].size(), 1u);
    ASSERT_EQ(result["not_found"].size(), 1u);
    EXPECT_EQ(result["matched"][0]["issue_id"], "ISS-1");
    EXPECT_EQ(result["matched"][0]["drift_status"], "matched");
    // A 404 for ISS-1 leaves its issue null but is not a general failure: ISS-2 is still enriched
    // and issue_detail_unavailable stays absent.
    EXPECT_EQ(result["matched"][0]["issue"], nullptr);
    EXPECT_EQ(result["drifted"][0]["issue"],
              Json({{"id", "ISS-2"}, {"priority", 2}, {"status", "open"}, {"title", "Fix it"}}));
    EXPECT_EQ(result["drifted"][0]["current_content_hash"], fx.hash);
    EXPECT_EQ(result["not_found"][0]["entity"], nullptr);
    EXPECT_FALSE(result["not_found"][0].contains("issue"));
    EXPECT_FALSE(result.contains("issue_detail_unavailable"));
    // One association request returns three issues, and details are fetched for the matched and
    // drifted ones only: 1, 3 and 2. The not-found entry gets no detail request and so has no
    // issue key.
    EXPECT_EQ(envelope["stats_delta"], Json({{"brindlet_detail_requests_total", 2},
                                              {"brindlet_issues_returned_total", 3},
                                              {"brindlet_requests_total", 1}}));
    EXPECT_EQ(result["brindlet_endpoint"]["resolved_url"], tracker.base_url()) << result["brindlet_endpoint"];

    const auto requests = tracker.requests();
    ASSERT_FALSE(requests.empty());
    // The entity's SEI is the lookup key, its colons encoded.
    EXPECT_TRUE(requests[0].target.starts_with("/api/entity-associations?entity_id=quillmark%3Aeid%3A"))
        << requests[0].target;
    for (const auto& req : requests) {
        EXPECT_EQ(req.header("authorization"), "Bearer t0k");
        EXPECT_EQ(req.header("x-brindlet-actor"), "quillmark-mcp");
        EXPECT_EQ(req.header("accept"), "application/json");
    }
    // The whole call went over one kept-alive connection.
    EXPECT_EQ(tracker.connections(), 1u);
}

// The 500 on ISS-1 ends the detail fetching. The tracker would answer ISS-2 with 200, but the
// request count stays at 1 and the drifted issue is null too.
TEST(ServeTrackerIssues, AFailedDetailFetchLeavesEveryIssueNullAndSaysWhy) {
    TrackerProject fx;
    fx.enable_tracker();
    FakeHttpServer tracker([&](const RecordedRequest& req) { return tracker_reply(fx, req, 500); });
    ASSERT_TRUE(tracker.ok());
    const Json envelope = fx.target_issues(tracker.base_url());
    const Json& result = envelope["result"];
    EXPECT_EQ(result["matched"][0]["issue"], nullptr);
    EXPECT_EQ(result["drifted"][0]["issue"], nullptr);
    EXPECT_EQ(result["issue_detail_unavailable"]["reason"], "Brindlet returned HTTP 500: boom");
    EXPECT_EQ(envelope["stats_delta"]["brindlet_detail_requests_total"], 1);
}

TEST(ServeTrackerIssues, AClosedPortAnswersUnreachableWithEmptyLists) {
    TrackerProject fx;
    fx.enable_tracker();
    std::string url;
    {
        // The server lives only for this block. Its destruction leaves url pointing at a port that
        // was just in use and now has no listener.
        FakeHttpServer gone([](const RecordedRequest&) { return CannedReply{}; });
        url = gone.base_url();
    }
    const Json result = fx.call(url, {{"entity_issue_list", {{"id", kIssuesTarget}}}}).at(0)["result"];
    EXPECT_EQ(result["available"], false);
    EXPECT_EQ(result["reason"], "brindlet-unreachable");
    EXPECT_TRUE(result["message"].get<std::string>().starts_with("request Brindlet entity associations: "))
        << result["message"];
    // The three lists are present and empty rather than missing, so a reader can loop over them
    // without checking available first.
    EXPECT_EQ(result["matched"], Json::array());
    EXPECT_EQ(result["drifted"], Json::array());
    EXPECT_EQ(result["not_found"], Json::array());
}

TEST(ServeTrackerIssues, AFilesPageCutBeforeTheExactPathLeavesTheFindingsUnavailable) {
    TrackerProject fx;
    fx.enable_tracker();
    FakeHttpServer tracker([&](const RecordedRequest& req) { return tracker_reply(fx, req, 404); });
    ASSERT_TRUE(tracker.ok());
    const Json result = fx.target_issues(tracker.base_url())["result"];
    EXPECT_EQ(result["tarnwick_findings"]["result_kind"], "unavailable");
    // The files reply itself was a 200. The 0 in this text marks a failure found in the page's
    // content and not an HTTP status sent by the tracker.
    EXPECT_EQ(result["tarnwick_findings"]["reason"],
              "Brindlet returned HTTP 0: kest/files truncated before exact path match; cannot conclude no findings");
    // With no exact path match there is no file to ask about, so a findings request must not be
    // sent at all.
    for (const auto& req : tracker.requests()) EXPECT_FALSE(req.target.starts_with("/api/kest/findings")) << req.target;
    bool asked_files = false;
    for (const auto& req : tracker.requests())
        asked_files = asked_files || req.target == "/api/kest/files?scan_source=tarnwick&path_prefix=app.fx";
    EXPECT_TRUE(asked_files);
}

} // namespace
} // namespace quillmark::testing
