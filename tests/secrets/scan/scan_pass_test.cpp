// The scan pass over a fixture project: verdicts, findings, the baseline, the override and its
// confirmation, failures, the size bound and the independence of the result from scheduling.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/ids/hash.h"
#include "secrets/scan/sidecar_walk.h"
#include "secrets/scan/scan_pass.h"
#include "support/temp_dir.h"

namespace quillmark::secrets {
namespace {

namespace fs = std::filesystem;

const std::string kScanKey = "AKIAIOSFODNN7EXAMPLE";

// Standard error and input of the confirmation, recorded and scripted.
struct FakeTerminal {
    std::string written;
    bool terminal = false;
    std::optional<std::string> answer;
    int prompts = 0;

    ConfirmationIo io() {
        return ConfirmationIo{[this](std::string_view text) { written += text; }, [] {}, [this] { return terminal; },
                              [this] {
                                  ++prompts;
                                  return answer;
                              }};
    }
};

class ScanPass : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(dir.path());
        put("config/.env", "# settings\nREGION=eu\nAWS_KEY=" + kScanKey + "\n");
        put("src/app.py", "def main():\n    return 1\n");
    }

    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        quillmark::testing::write_file(root / relative, content);
    }

    void baseline(const std::string& text) { put(".kest/quillmark/secrets-baseline.yaml", text); }

    base::Result<SecretScanPass> scan(SecretOverrideMode mode, FakeTerminal& terminal, SecretScanOptions options = {}) {
        auto files = walk_sidecar_files(root, {root / "src/app.py"}).files;
        return run_secret_scan(root, files, mode, terminal.io(), options);
    }

    SecretScanOutcome outcome_of(SecretOverrideMode mode, FakeTerminal& terminal, SecretScanOptions options = {}) {
        auto pass = scan(mode, terminal, options);
        EXPECT_TRUE(pass.ok()) << (pass.ok() ? "" : pass.error().joined());
        if (!pass.ok() || !std::holds_alternative<SecretScanOutcome>(*pass)) {
            ADD_FAILURE() << "no outcome";
            return {};
        }
        return std::get<SecretScanOutcome>(std::move(pass).value());
    }

    quillmark::testing::TempDir dir;
    fs::path root;
};

TEST_F(ScanPass, AKeyInADotenvFileBlocksItAndBecomesAFinding) {
    FakeTerminal terminal;
    auto outcome = outcome_of(SecretOverrideMode::Disallowed, terminal);
    const fs::path env = root / "config/.env";
    ASSERT_EQ(outcome.outcomes.size(), 2u);
    EXPECT_EQ(outcome.outcomes[0].path, env);
    EXPECT_EQ(outcome.outcomes[0].verdict, FileScanOutcome::Verdict::Blocked);
    EXPECT_EQ(outcome.outcomes[0].reason, BriefingBlock::SecretPresent);
    EXPECT_EQ(outcome.outcomes[1].verdict, FileScanOutcome::Verdict::Clean);
    ASSERT_EQ(outcome.findings.size(), 1u);
    EXPECT_EQ(outcome.findings[0].rule_id, kSecretDetectedRule);
    EXPECT_EQ(outcome.findings[0].message, "AwsAccessKeyId detected in " + env.string() + ":3");
    EXPECT_EQ(outcome.findings[0].metadata["hashed_secret_hex"], base::sha1_hex(kScanKey));
    EXPECT_EQ(*outcome.scanned, (PathSet{env, root / "src/app.py"}));
    EXPECT_EQ(outcome.dotenv, PathSet{env});
    EXPECT_TRUE(outcome.anchors.empty());
    EXPECT_EQ(scan_status_for_path(outcome.outcomes, root.string() + "//config/.env"), 0);
    EXPECT_EQ(scan_status_for_path(outcome.outcomes, root / "src/app.py"), kNotBlocked);
    EXPECT_EQ(*share_scan_outcome(outcome), (PathMap<BriefingBlock>{{env, BriefingBlock::SecretPresent}}));
    EXPECT_EQ(anchor_content_hash(outcome, env), base::blake3_hex("# settings\nREGION=eu\nAWS_KEY=" + kScanKey + "\n"));
    EXPECT_TRUE(terminal.written.empty());
    base::Json stats = base::Json::object();
    record_override_stats(outcome, stats);
    EXPECT_EQ(stats, base::Json::object());
}

TEST_F(ScanPass, PendingConfirmationWithoutATerminalIsRefused) {
    FakeTerminal terminal;
    auto pass = scan(SecretOverrideMode::PendingConfirmation, terminal);
    ASSERT_TRUE(pass.ok());
    EXPECT_TRUE(std::holds_alternative<OverrideRefused>(*pass));
    EXPECT_EQ(terminal.written, "config/.env:3 AwsAccessKeyId\n"
                                "QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED: --allow-unredacted-secrets requires confirmation\n");
    EXPECT_EQ(terminal.prompts, 0);
}

TEST_F(ScanPass, InteractiveAnswers) {
    struct Case {
        std::optional<std::string> answer;
        bool confirmed;
    };
    const std::vector<Case> cases = {{"  ack-risk-noted-x \n", true},
                                     {"ack-risk-noted-x", true},
                                     {"ACK-RISK-NOTED-X\n", false},
                                     {"ack-risk-noted-x\xff\n", false},
                                     {std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.value_or("<end of input>"));
        FakeTerminal terminal;
        terminal.terminal = true;
        terminal.answer = c.answer;
        auto pass = scan(SecretOverrideMode::PendingConfirmation, terminal);
        ASSERT_TRUE(pass.ok());
        EXPECT_EQ(terminal.prompts, 1);
        EXPECT_TRUE(terminal.written.starts_with("config/.env:3 AwsAccessKeyId\nType 'ack-risk-noted-x' to proceed: "));
        EXPECT_EQ(std::holds_alternative<SecretScanOutcome>(*pass), c.confirmed);
        EXPECT_EQ(terminal.written.ends_with("requires confirmation\n"), !c.confirmed);
    }
}

TEST_F(ScanPass, ConfirmedByTokenAllowsWithoutAPrompt) {
    FakeTerminal terminal;
    terminal.terminal = true;
    auto outcome = outcome_of(SecretOverrideMode::ConfirmedByToken, terminal);
    EXPECT_TRUE(terminal.written.empty());
    EXPECT_EQ(terminal.prompts, 0);
    const fs::path env = root / "config/.env";
    EXPECT_EQ(outcome.outcomes[0].verdict, FileScanOutcome::Verdict::Allowed);
    EXPECT_EQ(outcome.outcomes[1].verdict, FileScanOutcome::Verdict::Clean);
    EXPECT_TRUE(share_scan_outcome(outcome)->empty());
    ASSERT_EQ(outcome.findings.size(), 2u);
    EXPECT_EQ(outcome.findings[0].rule_id, kSecretDetectedRule);
    const SecretFinding& allowed = outcome.findings[1];
    EXPECT_EQ(allowed.rule_id, kUnredactedAllowedRule);
    EXPECT_EQ(allowed.message, "Operator allowed unredacted secrets in config/.env");
    EXPECT_EQ(allowed.fingerprint, env.string());
    EXPECT_EQ(confidence_basis_text(allowed.confidence.basis), "operator_override");
    EXPECT_EQ(base::dump_compact(allowed.metadata),
              "{\"detections\":[{\"hashed_secret_hex\":\"" + base::sha1_hex(kScanKey) +
                  "\",\"line_number\":3,\"rule\":\"AWS Access Key\",\"rule_id\":\"AwsAccessKeyId\"}],"
                  "\"file_path\":\"config/.env\",\"override_used\":true}");
    base::Json stats = base::Json::object();
    record_override_stats(outcome, stats);
    EXPECT_EQ(stats, (base::Json{{"secret_override_used", true}, {"secret_override_files_affected", {env.string()}}}));
}

TEST_F(ScanPass, NothingFlaggedMeansNoPrompt) {
    put("config/.env", "REGION=eu\n");
    FakeTerminal terminal;
    terminal.terminal = true;
    auto outcome = outcome_of(SecretOverrideMode::PendingConfirmation, terminal);
    EXPECT_TRUE(terminal.written.empty());
    EXPECT_EQ(terminal.prompts, 0);
    EXPECT_TRUE(outcome.findings.empty());
    for (const auto& file : outcome.outcomes) EXPECT_EQ(file.verdict, FileScanOutcome::Verdict::Clean);
}

TEST_F(ScanPass, AJustifiedFalseEntryTurnsTheDetectionIntoAStableMatch) {
    FakeTerminal terminal;
    auto before = outcome_of(SecretOverrideMode::Disallowed, terminal);
    baseline("version: 1.0\nresults:\n  config/.env:\n    - type: AWS Access Key\n      hashed_secret: " +
             base::sha1_hex(kScanKey) + "\n      line_number: 3\n      is_secret: false\n      justification: AWS docs example\n");
    auto first = outcome_of(SecretOverrideMode::PendingConfirmation, terminal);
    auto second = outcome_of(SecretOverrideMode::Disallowed, terminal);
    EXPECT_TRUE(terminal.written.empty());
    EXPECT_EQ(first.outcomes[0].verdict, FileScanOutcome::Verdict::Clean);
    ASSERT_EQ(first.findings.size(), 1u);
    const SecretFinding& match = first.findings[0];
    EXPECT_EQ(match.rule_id, kBaselineMatchRule);
    EXPECT_EQ(match.source_path, root / "config/.env");
    EXPECT_EQ(match.message, "Secret baseline entry matched config/.env:3");
    const std::string anchor = "core:file:config/.env";
    const std::string id = finding_id(anchor, match.rule_id, match.fingerprint);
    ASSERT_EQ(second.findings.size(), 1u);
    EXPECT_EQ(finding_id(anchor, second.findings[0].rule_id, second.findings[0].fingerprint), id);
    EXPECT_NE(finding_id(anchor, before.findings[0].rule_id, before.findings[0].fingerprint), id);
}

TEST_F(ScanPass, AnUnjustifiedBaselineIsSetAsideAndReported) {
    baseline("version: 1.0\nresults:\n  config/.env:\n    - type: AWS Access Key\n      hashed_secret: " +
             base::sha1_hex(kScanKey) + "\n      line_number: 3\n      is_secret: false\n");
    FakeTerminal terminal;
    auto outcome = outcome_of(SecretOverrideMode::Disallowed, terminal);
    ASSERT_EQ(outcome.findings.size(), 2u);
    EXPECT_EQ(outcome.findings[0].rule_id, kBaselineNoJustificationRule);
    EXPECT_EQ(outcome.findings[0].fingerprint, "config/.env:3");
    EXPECT_EQ(outcome.findings[1].rule_id, kSecretDetectedRule);
    EXPECT_EQ(outcome.outcomes[0].verdict, FileScanOutcome::Verdict::Blocked);
}

TEST_F(ScanPass, AnInvalidBaselineFailsThePass) {
    baseline("version: 2\n");
    FakeTerminal terminal;
    auto pass = scan(SecretOverrideMode::Disallowed, terminal);
    ASSERT_FALSE(pass.ok());
    EXPECT_EQ(pass.error().chain(), (std::vector<std::string>{"load secret baseline",
                                                              "baseline version mismatch: expected 1.0, got 2"}));
}

// A file gone since the walk, one that became a directory, one swapped for a link out of the
// root: each is withheld as an unscanned source, never cleared, and the pass goes on. Only a
// root that is gone fails it.
TEST_F(ScanPass, AFileThatCannotBeOpenedOrReadIsAnUnscannedSourceAndThePassGoesOn) {
    FakeTerminal terminal;
    quillmark::testing::TempDir outside;
    quillmark::testing::write_file(outside / "k.py", "x = 1\n");
    fs::create_symlink(outside / "k.py", root / "escape.py");
    const std::vector<fs::path> files = {root / "src/app.py", root / "a-missing.py", root / "src", root / "escape.py"};
    auto pass = run_secret_scan(root, files, SecretOverrideMode::Disallowed, terminal.io());
    ASSERT_TRUE(pass.ok()) << pass.error().joined();
    ASSERT_TRUE(std::holds_alternative<SecretScanOutcome>(*pass));
    const auto& outcome = std::get<SecretScanOutcome>(*pass);
    ASSERT_EQ(outcome.outcomes.size(), 4u);
    EXPECT_EQ(outcome.outcomes[0].verdict, FileScanOutcome::Verdict::Clean);
    for (std::size_t i = 1; i < 4; ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(outcome.outcomes[i].verdict, FileScanOutcome::Verdict::Blocked);
        EXPECT_EQ(outcome.outcomes[i].reason, BriefingBlock::UnscannedSource);
        EXPECT_EQ(outcome.scanned->count(files[i]), 0u);
    }
    EXPECT_TRUE(outcome.findings.empty());

    auto root_gone = run_secret_scan(root / "nowhere", {}, SecretOverrideMode::Disallowed, terminal.io());
    ASSERT_FALSE(root_gone.ok());
    EXPECT_EQ(root_gone.error().message(), "canonicalize project root " + (root / "nowhere").string());
}

TEST_F(ScanPass, AFileOverTheBoundIsAnUnscannedSourceNotAClearedOne) {
    FakeTerminal terminal;
    SecretScanOptions options;
    options.max_file_bytes = 32;
    auto outcome = outcome_of(SecretOverrideMode::ConfirmedByToken, terminal, options);
    const fs::path env = root / "config/.env";
    EXPECT_EQ(outcome.outcomes[0].verdict, FileScanOutcome::Verdict::Blocked);
    EXPECT_EQ(outcome.outcomes[0].reason, BriefingBlock::UnscannedSource);
    EXPECT_EQ(outcome.scanned->count(env), 0u);
    EXPECT_EQ(outcome.dotenv.count(env), 1u);
    EXPECT_EQ(scan_status_for_path(outcome.outcomes, env), 1);
    EXPECT_TRUE(outcome.findings.empty());
    EXPECT_EQ(outcome.outcomes[1].verdict, FileScanOutcome::Verdict::Clean); // 26 bytes: scanned
}

TEST_F(ScanPass, NoFilesNoWork) {
    FakeTerminal terminal;
    terminal.terminal = true;
    auto pass = run_secret_scan(root, {}, SecretOverrideMode::PendingConfirmation, terminal.io());
    ASSERT_TRUE(pass.ok());
    const auto& outcome = std::get<SecretScanOutcome>(*pass);
    EXPECT_TRUE(outcome.outcomes.empty());
    EXPECT_TRUE(outcome.findings.empty());
    EXPECT_TRUE(outcome.scanned->empty());
    EXPECT_EQ(terminal.prompts, 0);
}

// Many files, some with secrets, scanned by one worker and by many: the same outcome.
TEST_F(ScanPass, ParallelScanningKeepsFileOrder) {
    for (int i = 0; i < 300; ++i) {
        std::string body(static_cast<std::size_t>((i * 7919) % 20000), 'x');
        body += "\n";
        if (i % 7 == 0) body += "token = \"tok_" + std::to_string(i) + "_abcdefgh\"\n";
        if (i % 11 == 0) body += "k=ghp_0123456789abcdefghijABCDEFGHIJ012345\n";
        put("src/m" + std::to_string(i) + ".py", body);
    }
    std::vector<fs::path> files;
    for (int i = 0; i < 300; ++i) files.push_back(root / ("src/m" + std::to_string(i) + ".py"));
    auto walk = walk_sidecar_files(root, files).files;
    FakeTerminal terminal;
    auto run = [&](std::size_t workers) {
        SecretScanOptions options;
        options.workers = workers;
        auto pass = run_secret_scan(root, walk, SecretOverrideMode::ConfirmedByToken, terminal.io(), options);
        EXPECT_TRUE(pass.ok());
        return std::get<SecretScanOutcome>(std::move(pass).value());
    };
    auto one = run(1);
    for (std::size_t workers : {2u, 8u, 64u}) {
        auto many = run(workers);
        ASSERT_EQ(many.outcomes.size(), one.outcomes.size());
        for (std::size_t i = 0; i < one.outcomes.size(); ++i) {
            EXPECT_EQ(many.outcomes[i].path, one.outcomes[i].path);
            EXPECT_EQ(many.outcomes[i].verdict, one.outcomes[i].verdict);
            EXPECT_EQ(many.outcomes[i].detections, one.outcomes[i].detections);
        }
        ASSERT_EQ(many.findings.size(), one.findings.size());
        for (std::size_t i = 0; i < one.findings.size(); ++i) {
            EXPECT_EQ(many.findings[i].fingerprint, one.findings[i].fingerprint);
            EXPECT_EQ(many.findings[i].metadata, one.findings[i].metadata);
        }
    }
    // File order is path order: the walk sorted the list by components.
    EXPECT_TRUE(std::is_sorted(one.outcomes.begin(), one.outcomes.end(), [](const auto& a, const auto& b) {
        return PathComponentLess{}(a.path, b.path);
    }));
    // Detected findings first, then one override finding per allowed file in path order.
    std::size_t allowed = 0;
    for (const auto& f : one.findings) allowed += f.rule_id == kUnredactedAllowedRule;
    EXPECT_EQ(allowed, 1u + 43u + 28u - 4u); // config/.env, and i % 7 == 0 or i % 11 == 0 below 300
    EXPECT_EQ(one.findings.back().rule_id, kUnredactedAllowedRule);
}

} // namespace
} // namespace quillmark::secrets
