// The secret scan as the run uses it: what a key in config/.env becomes in the index, the sets the
// plug-in hosts read, an acknowledged key on a later run, and the override refused or confirmed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analyze/secrets/secret_stage.h"
#include "analyze/support/secret_stage_fixture.h"
#include "base/ids/hash.h"
#include "base/log/log.h"
#include "secrets/findings/anchor_index.h"

namespace quillmark::analyze::secrets {
namespace {

using testing::kAccessKey;
using Mode = quillmark::secrets::SecretOverrideMode;

class SecretStageRun : public testing::SecretStageFixture {
protected:
    // Messages and override statistics carry this absolute path, while entity ids and baseline
    // entries use the relative `config/.env`.
    std::string env() const { return (root / "config/.env").string(); }
    // A finding id depends only on the anchor, the rule and the fingerprint. With no run id in it,
    // a test can compute the id in advance and a later run can meet the same row.
    std::string env_finding_id(std::string_view rule, const std::string& fingerprint) const {
        return quillmark::secrets::finding_id("core:file:config/.env", rule, fingerprint);
    }
};

TEST_F(SecretStageRun, AKeyInADotenvFileBlocksItAndBecomesAFindingOnItsAnchor) {
    std::string logs;
    // The capture covers the whole stored run, scan and persistence alike, so the checks for the
    // key and its digest apply to both. It is detached straight afterwards because it points at a
    // local string.
    base::log::capture_for_tests(&logs, base::log::Filter::info());
    analyze::secrets::SecretStage stage = stored_run("run-1");
    base::log::capture_for_tests(nullptr, base::log::Filter::info());

    EXPECT_EQ(text("SELECT rule_id || '|' || entity_id || '|' || message FROM findings"),
              "QKRN-SEC-SECRET-DETECTED|core:file:config/.env|AwsAccessKeyId detected in " + env() + ":3");
    // The anchor entity carries two separate marks: the block that withholds the file and the note
    // that it exists as an anchor. Later tests see the first go while the second stays.
    EXPECT_EQ(text("SELECT properties FROM entities WHERE id = 'core:file:config/.env'"),
              R"({"briefing_blocked":"secret_present","finding_anchor":true})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM entities"), 1) << "the clean source file needs no anchor";

    // What the plug-in hosts are handed: the blocked file, and every path the scan covered.
    const plugin::records::FlaggedPaths expected_flagged{{root / "config/.env", plugin::records::BriefingReason::SecretPresent}};
    EXPECT_EQ(*stage.briefing.flagged, expected_flagged);
    const plugin::records::ScannedPaths expected_scanned{root / "config/.env", root / "src/app.py"};
    EXPECT_EQ(*stage.briefing.scanned, expected_scanned);
    EXPECT_EQ(stage.sidecar_walk_skipped, 0u);

    EXPECT_NE(logs.find("secret scan file walk complete"), std::string::npos) << logs;
    // The two files are `config/.env` and `src/app.py`, the same two as in the scanned set above.
    EXPECT_NE(logs.find("file_count=2"), std::string::npos) << logs;
    // The SHA-1 digest is the form in which a baseline entry names a key, so it is kept out of the
    // log just as the key itself is.
    EXPECT_EQ(logs.find(base::sha1_hex(kAccessKey)), std::string::npos) << "the key's digest stays out of the log";
    EXPECT_EQ(logs.find(kAccessKey), std::string::npos);
}

TEST_F(SecretStageRun, AJustifiedBaselineEntryTurnsTheDetectionIntoAMatchOnTheSameAnchor) {
    (void)stored_run("run-1");
    quillmark::testing::write_file(root / ".kest/quillmark/secrets-baseline.yaml",
                                   fmt::format("version: 1.0\nresults:\n  config/.env:\n    - type: AWS Access Key\n"
                                               "      hashed_secret: {}\n      line_number: 3\n"
                                               "      is_secret: false\n      justification: documented example key\n",
                                               base::sha1_hex(kAccessKey)));
    analyze::secrets::SecretStage second = stored_run("run-2");
    // The fingerprint of a match is built from path, line and the baseline's own type name, here
    // `config/.env:3:AWS Access Key`, not from the key or its digest.
    const std::string match_id = env_finding_id(quillmark::secrets::kBaselineMatchRule, "config/.env:3:AWS Access Key");
    EXPECT_EQ(text("SELECT rule_id || '|' || entity_id || '|' || message || '|' || evidence FROM findings WHERE id = '" +
                   match_id + "'"),
              "QKRN-INFRA-SECRET-BASELINE-MATCH|core:file:config/.env|Secret baseline entry matched config/.env:3|"
              R"({"file_path":"config/.env","line_number":3,"rule":"AWS Access Key"})");
    // Storing the anchor again replaces its properties: the block from `run-1` is gone and only
    // the anchor mark remains.
    EXPECT_EQ(text("SELECT properties FROM entities WHERE id = 'core:file:config/.env'"), R"({"finding_anchor":true})");
    EXPECT_TRUE(second.briefing.flagged->empty());

    // The detection of the first run is no longer reproduced: the sweep after the commit retires it.
    ScopedSweep sweep = run_scoped_secret_sweep(second, writer(), "run-2", false, 0);
    EXPECT_TRUE(sweep.ran);
    // One row is retired, the detection of `run-1`. The match belongs to `run-2` and stays.
    EXPECT_EQ(sweep.retired, std::optional<std::uint64_t>(1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-SEC-SECRET-DETECTED'"), 0);

    // A later run raises the match again under the same id and refreshes its row in place.
    (void)stored_run("run-3");
    // A single pair in the joined text shows both that no second row was added and that the run id
    // moved on to `run-3`.
    EXPECT_EQ(text("SELECT group_concat(id || '|' || run_id) FROM findings"), match_id + "|run-3");
}

// The phrase must match in letter case, blanks around it are ignored, and an answer counts only
// when the input is a terminal.
TEST_F(SecretStageRun, AnInteractiveOverrideIsRefusedOrConfirmedByTheAnswer) {
    struct Case {
        const char* name;
        bool terminal;
        std::optional<std::string> answer;
        bool refused;
    };
    // The detections are listed ahead of the prompt in every case, so the user sees what would be
    // let through before answering.
    const std::string listing = "config/.env:3 AwsAccessKeyId\n";
    const std::string prompt = "Type 'ack-risk-noted-x' to proceed: ";
    const std::string refusal = "QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED: --allow-unredacted-secrets requires confirmation";
    const std::vector<Case> cases = {
        {"input is not a terminal", false, std::string("ack-risk-noted-x\n"), true},
        {"end of input", true, std::nullopt, true},
        {"another letter case", true, std::string("ACK-RISK-NOTED-X\n"), true},
        {"the phrase between blanks", true, std::string("  ack-risk-noted-x \n"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string written;
        // The callbacks refer to `written` and `c` of this iteration, so `io` must not outlive it.
        quillmark::secrets::ConfirmationIo io{[&](std::string_view s) { written += s; }, [] {}, [&] { return c.terminal; },
                                   [&] { return c.answer; }};
        auto stage = run_secret_stage(root, source_files(), Mode::PendingConfirmation, io);
        // Without a terminal the prompt is never written, even though this case has the right
        // phrase ready as its answer.
        const std::string asked = c.terminal ? prompt : "";
        if (c.refused) {
            ASSERT_FALSE(stage.ok());
            // The refusal is a type of its own inside the error, so a caller can tell it from
            // other failures and use its exit status.
            ASSERT_NE(stage.error().find<SecretOverrideRefused>(), nullptr);
            EXPECT_EQ(stage.error().message(), refusal);
            EXPECT_EQ(SecretOverrideRefused::exit_status(), 78);
            EXPECT_EQ(written, listing + asked + refusal + "\n");
            // A refused stage holds an error and no value, so the checks below must not be
            // reached.
            continue;
        }
        ASSERT_TRUE(stage.ok()) << stage.error().joined();
        EXPECT_EQ(written, listing + asked);
        // Confirmation lifts the block: the key is still in the file, yet no path is flagged.
        EXPECT_TRUE(stage->briefing.flagged->empty());
    }
    // The refusals never reached the index.
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM runs) + (SELECT COUNT(*) FROM entities) + "
                    "(SELECT COUNT(*) FROM findings)"),
              0);
}

// Both modes run against one index. The second run, `run-2`, stores the same anchor without the
// block and adds one override finding.
TEST_F(SecretStageRun, AConfirmedOverrideIsRecordedInTheRunStatistics) {
    struct Case {
        Mode mode;
        std::string stats;
        std::string anchor_properties;
        std::int64_t override_findings;
    };
    const std::vector<Case> cases = {
        {Mode::Disallowed, "{}", R"({"briefing_blocked":"secret_present","finding_anchor":true})", 0},
        {Mode::ConfirmedByToken, R"({"secret_override_files_affected":[")" + env() + R"("],"secret_override_used":true})",
         R"({"finding_anchor":true})", 1},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stats);
        analyze::secrets::SecretStage stage = stored_run("run-" + std::to_string(++run), c.mode);
        // The statistics start as an empty object, so `{}` in the first case shows that a run
        // without an override adds no keys at all.
        base::Json stats = base::Json::object();
        record_secret_override_stats(stage, stats);
        EXPECT_EQ(base::dump_compact(stats), c.stats);
        EXPECT_EQ(text("SELECT properties FROM entities WHERE id = 'core:file:config/.env'"), c.anchor_properties);
        // The count is limited to the current run id, so each case sees only the override findings
        // its own run stored.
        EXPECT_EQ(count("SELECT COUNT(*) FROM findings WHERE rule_id = 'QKRN-SEC-UNREDACTED-SECRETS-ALLOWED' AND "
                        "entity_id = 'core:file:config/.env' AND run_id = 'run-" +
                        std::to_string(run) + "'"),
                  c.override_findings);
    }
}

} // namespace
} // namespace quillmark::analyze::secrets
