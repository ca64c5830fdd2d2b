// `quillmark sarif import` against a scripted tracker: the batch as posted, what is printed,
// and the refusals.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;

struct SarifImport : ::testing::Test {
    TempDir dir;
    std::filesystem::path root = std::filesystem::canonical(dir.path());

    // Until a test calls this, the directory holds no quillmark.yaml; the first step of Refusals
    // depends on that.
    void tracker_on(const std::string& base_url) {
        write_file(root / "quillmark.yaml", "integrations:\n  brindlet:\n    enabled: true\n    base_url: " + base_url + "\n");
    }
    // Returns once the program has ended, so two imports in a row reach the tracker in call order.
    // Both write to the same log.sarif.
    ProgramRun import(const std::string& log, std::vector<std::string> extra = {}) {
        write_file(root / "log.sarif", log);
        std::vector<std::string> args{"sarif", "import", (root / "log.sarif").string(), "--path", root.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_quillmark(args);
    }
};

FakeHttpServer::Handler answer(std::string body) {
    // The body is captured by value because the handler is called after `answer` has returned.
    // Whatever the request, the reply is status 200 with this body, so a wrong target or payload
    // shows up only in the recorded requests.
    return [body](const RecordedRequest&) { return CannedReply{.status = 200, .body = body}; };
}

TEST_F(SarifImport, EslintAndSemgrepShapesArePostedAsOneBatchEach) {
    FakeHttpServer tracker(answer(R"({"findings_created":1})"));
    ASSERT_TRUE(tracker.ok());
    tracker_on(tracker.base_url());
    const std::string eslint =
        R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"ESLint","rules":[{"id":"no-unused-vars"}]}},)"
        R"("results":[{"ruleId":"no-unused-vars","level":"warning","message":{"text":"x is unused"},)"
        R"("locations":[{"physicalLocation":{"artifactLocation":{"uri":"file://)" +
        root.string() + R"(/src/a.js"},"region":{"startLine":3}}}]}]}]})";
    auto run = import(eslint);
    ASSERT_EQ(run.status, 0) << run.err;
    // The 1 comes from findings_created in the canned reply; the reply has no count of updates,
    // which prints as 0.
    EXPECT_EQ(run.out, "Import complete: 1 created, 0 updated\n");
    // This log begins with a UTF-8 byte order mark, which the import has to get past before
    // parsing. Its address is already relative, with a uriBaseId, and the result has no level, yet
    // it is expected as "medium" too, since SARIF takes a missing level as "warning".
    const std::string semgrep =
        "\xEF\xBB\xBF"
        R"({"version":"2.1.0","runs":[{"tool":{"driver":{"name":"Semgrep OSS"}},"results":[{"ruleId":"py.rule",)"
        R"("message":{"text":"bad"},"locations":[{"physicalLocation":{"artifactLocation":{"uri":"app/cli.py",)"
        R"("uriBaseId":"%SRCROOT%"},"region":{"startLine":12}}}]}]}]})";
    ASSERT_EQ(import(semgrep).status, 0);
    auto requests = tracker.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v1/scan-results");
    // Bodies are compared as text, so the order of keys and the lack of spaces count as well as
    // the values.
    EXPECT_EQ(requests[0].body,
              R"({"scan_source":"ESLint","mark_unseen":true,"create_observations":false,"complete_scan_run":true,)"
              R"("findings":[{"line_end":3,"line_start":3,"message":"x is unused","metadata":{"kind":"defect",)"
              R"("sarif_properties":{}},"path":"src/a.js","rule_id":"no-unused-vars","severity":"medium"}]})");
    EXPECT_EQ(requests[1].body,
              R"({"scan_source":"Semgrep OSS","mark_unseen":true,"create_observations":false,"complete_scan_run":true,)"
              R"("findings":[{"line_end":12,"line_start":12,"message":"bad","metadata":{"kind":"defect",)"
              R"("sarif_properties":{}},"path":"app/cli.py","rule_id":"py.rule","severity":"medium"}]})");
}

TEST_F(SarifImport, Refusals) {
    // The log is well-formed JSON, so the refusal can only come from the configuration. This step
    // has to stay ahead of tracker_on.
    auto disabled = import(R"({"runs":[]})");
    EXPECT_EQ(disabled.status, 1);
    EXPECT_EQ(disabled.err, "Error: Brindlet integration is disabled in quillmark.yaml\n");

    FakeHttpServer tracker(answer("{}"));
    ASSERT_TRUE(tracker.ok());
    tracker_on(tracker.base_url());
    auto broken = import("{\"runs\":");
    EXPECT_EQ(broken.status, 1);
    EXPECT_THAT(broken.err, HasSubstr("Error: failed to parse SARIF JSON in file: " + (root / "log.sarif").string()));
    // Calls the program directly, because `import` would write a log file first, and this case
    // needs a path where nothing exists.
    auto missing = run_quillmark({"sarif", "import", (root / "none.sarif").string(), "--path", root.string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("Error: failed to read SARIF file: " + (root / "none.sarif").string() +
                                       "\n\nCaused by:\n    No such file or directory (os error 2)"));
    // The tracker was enabled and reachable for the last two refusals, so zero requests shows that
    // both stopped before posting.
    EXPECT_EQ(tracker.requests().size(), 0u);
}

TEST_F(SarifImport, OversizedFileIsRefusedUnread) {
    FakeHttpServer tracker(answer("{}"));
    ASSERT_TRUE(tracker.ok());
    tracker_on(tracker.base_url());
    const auto big = root / "big.sarif";
    write_file(big, "{}");
    // Grows the two-byte file to 256 * 1024 * 1024 + 1 = 268435457 bytes, one more than the limit
    // in the message. The added bytes read as zeros, so a program that parsed the file would
    // report a parse error, not its size.
    std::filesystem::resize_file(big, 268435457);
    auto run = run_quillmark({"sarif", "import", big.string(), "--path", root.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("Caused by:\n    file is larger than 268435456 bytes"));
    EXPECT_EQ(tracker.requests().size(), 0u);
}

} // namespace
} // namespace quillmark::testing
