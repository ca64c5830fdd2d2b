// Secret findings through the writer: anchors for files without entities, the finding rows,
// their update in place on a later run, and the scoped sweep.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/ids/hash.h"
#include "secrets/findings/finding_store.h"
#include "secrets/scan/sidecar_walk.h"
#include "support/temp_dir.h"
#include "support/writer_fixture.h"

namespace quillmark::secrets {
namespace {

namespace fs = std::filesystem;
using storage::testing::WriterFixture;

const std::string kKey = "AKIAIOSFODNN7EXAMPLE";

ConfirmationIo silent_io() {
    return ConfirmationIo{[](std::string_view) {}, [] {}, [] { return false; }, [] { return std::nullopt; }};
}

class FindingStore : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(project.path());
        put("config/.env", "A=1\nB=2\nAWS=" + kKey + "\n");
        put("config/clean.env", "A=1\n");
        put("src/app.py", "token = 'abcdefghijk'\n");
    }

    void put(const std::string& relative, const std::string& content) {
        fs::create_directories((root / relative).parent_path());
        quillmark::testing::write_file(root / relative, content);
    }

    SecretScanOutcome scan() {
        auto files = walk_sidecar_files(root, {root / "src/app.py"}).files;
        auto pass = run_secret_scan(root, files, SecretOverrideMode::Disallowed, silent_io());
        if (!pass.ok()) throw std::runtime_error(pass.error().joined());
        return std::get<SecretScanOutcome>(std::move(pass).value());
    }

    SecretStoreContext context(const std::string& run_id) {
        return SecretStoreContext{root, run_id, "2026-02-0" + run_id.substr(4) + "T00:00:00.000Z", "abc123", "1.2.0"};
    }

    void run(const std::string& run_id, const std::function<void(SecretScanOutcome&)>& before_persist = {}) {
        db.ok(storage::testing::begin_cmd(run_id));
        SecretScanOutcome outcome = scan();
        if (before_persist) before_persist(outcome);
        auto stored = persist_secret_findings(outcome, db.sender(), context(run_id));
        ASSERT_TRUE(stored.ok()) << stored.error().joined();
        db.ok(storage::testing::commit_cmd(run_id));
        last = std::move(outcome);
    }

    quillmark::testing::TempDir project;
    fs::path root;
    WriterFixture db;
    SecretScanOutcome last;
};

TEST_F(FindingStore, AnchorsAndRowsOfAFirstRun) {
    run("run-1");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM entities WHERE plugin_id = 'core' AND kind = 'file'"), 3);
    EXPECT_EQ(db.text("SELECT properties FROM entities WHERE id = 'core:file:config/.env'"),
              "{\"briefing_blocked\":\"secret_present\",\"finding_anchor\":true}");
    EXPECT_EQ(db.text("SELECT properties FROM entities WHERE id = 'core:file:config/clean.env'"),
              "{\"finding_anchor\":true}");
    EXPECT_EQ(db.text("SELECT content_hash FROM entities WHERE id = 'core:file:config/.env'"),
              base::blake3_hex("A=1\nB=2\nAWS=" + kKey + "\n"));
    EXPECT_EQ(db.text("SELECT source_file_path || '|' || short_name || '|' || last_seen_commit FROM entities "
                      "WHERE id = 'core:file:config/.env'"),
              (root / "config/.env").string() + "|.env|abc123");

    const std::string env_id = finding_id("core:file:config/.env", kSecretDetectedRule,
                                          (root / "config/.env").string() + ":3:AwsAccessKeyId");
    EXPECT_EQ(db.text("SELECT entity_id || '|' || kind || '|' || severity || '|' || confidence || '|' || "
                      "confidence_basis || '|' || tool || '|' || tool_version || '|' || status FROM findings WHERE id = '" +
                      env_id + "'"),
              "core:file:config/.env|defect|ERROR|1.0|pattern|quillmark|1.2.0|open");
    EXPECT_EQ(db.text("SELECT evidence FROM findings WHERE id = '" + env_id + "'"),
              "{\"file_path\":\"" + (root / "config/.env").string() + "\",\"hashed_secret_hex\":\"" +
                  base::sha1_hex(kKey) + "\",\"line_number\":3,\"rule\":\"AwsAccessKeyId\"}");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM findings"), 2);
}

TEST_F(FindingStore, AFileWithAnEntityAttachesToIt) {
    db.ok(storage::testing::begin_cmd("run-0"));
    auto module = storage::testing::entity_cmd("python:module:app");
    module.entity.source_file_path = (root / "src/app.py").string();
    db.ok(module);
    db.ok(storage::testing::commit_cmd("run-0"));
    run("run-1", [&](SecretScanOutcome& outcome) {
        build_anchor_index(outcome.anchors, std::vector<storage::EntityRecord>{module.entity});
    });
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM entities WHERE id = 'core:file:src/app.py'"), 0);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM findings WHERE entity_id = 'python:module:app'"), 1);
}

TEST_F(FindingStore, ARepeatedFindingKeepsItsRowAndTheSweepRetiresTheGoneOnes) {
    run("run-1");
    db.ok(storage::writer::cmd::SweepScopedSecretFindings{"run-1", secret_rule_ids(), {}});
    put("src/app.py", "x = 1\n"); // the keyword secret is gone
    run("run-2");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM findings"), 2);
    EXPECT_EQ(db.text("SELECT run_id || '|' || created_at || '|' || updated_at FROM findings WHERE rule_id = "
                      "'QKRN-SEC-SECRET-DETECTED' AND entity_id = 'core:file:config/.env'"),
              "run-2|2026-02-01T00:00:00.000Z|2026-02-02T00:00:00.000Z");
    auto retired = sweep_scoped_secret_findings(db.sender(), "run-2", last);
    ASSERT_TRUE(retired.ok()) << retired.error().joined();
    EXPECT_EQ(*retired, 1u);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM findings"), 1);
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM findings WHERE run_id = 'run-2'"), 1);
}

TEST_F(FindingStore, TheFirstFailureStopsTheStoring) {
    db.ok(storage::testing::begin_cmd("run-1"));
    // An anchor entered by hand but never stored: the index refuses the finding row.
    SecretScanOutcome unstored = scan();
    unstored.anchors.insert_or_assign(root / "config/.env", "core:file:never-stored");
    auto refused = persist_secret_findings(unstored, db.sender(), context("run-1"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "InsertFinding " + finding_id("core:file:never-stored", kSecretDetectedRule,
                                            (root / "config/.env").string() + ":3:AwsAccessKeyId"));

    // A finding named through a link: its anchor lands under the real path, not under the link.
    fs::create_directory_symlink(root / "config", root / "linked");
    SecretScanOutcome linked = scan();
    linked.findings.front().source_path = root / "linked/.env";
    auto unanchored = persist_secret_findings(linked, db.sender(), context("run-1"));
    ASSERT_FALSE(unanchored.ok());
    EXPECT_EQ(unanchored.error().message(), "anchor secret finding for " + (root / "linked/.env").string());
}

} // namespace
} // namespace quillmark::secrets
