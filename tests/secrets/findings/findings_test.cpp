// Baseline matching, the secret findings built from detections and entries, anchors and ids.
#include <gtest/gtest.h>

#include "base/ids/hash.h"
#include "secrets/baseline/baseline_match.h"
#include "secrets/findings/anchor_index.h"
#include "support/temp_dir.h"

namespace quillmark::secrets {
namespace {

SecretDetection detection(DetectorKind kind, std::uint32_t line, std::string_view secret) {
    SecretDetection d;
    d.kind = kind;
    d.rule_id = rule_id(kind);
    d.family = kind == DetectorKind::HighEntropyHex || kind == DetectorKind::HighEntropyBase64 ? DetectorFamily::HighEntropy
                                                                                                 : DetectorFamily::Aws;
    d.line_number = line;
    d.hashed_secret = SecretHash::of(secret);
    return d;
}

BaselineEntry acknowledging(const SecretDetection& d, bool is_secret = false) {
    return BaselineEntry{d.kind, d.hashed_secret, d.line_number, is_secret, "fixture"};
}

TEST(BaselineMatching, OnlyAnExactFalseEntryAcknowledges) {
    const auto key = detection(DetectorKind::AwsAccessKeyId, 12, "AKIAIOSFODNN7EXAMPLE");
    SecretBaseline baseline;
    auto moved = acknowledging(key);
    moved.line_number = 11;
    baseline.results["src//app.py"] = {moved, acknowledging(key, true)};
    auto split = apply_baseline(baseline, {key}, "src/app.py");
    EXPECT_EQ(split.unbaselined, std::vector<SecretDetection>{key});
    EXPECT_TRUE(split.matches.empty());

    baseline.results["src//app.py"].push_back(acknowledging(key));
    baseline.results["src//app.py"].push_back(acknowledging(key)); // a second acknowledging entry
    split = apply_baseline(baseline, {key, key}, "src/app.py");
    EXPECT_TRUE(split.unbaselined.empty());
    ASSERT_EQ(split.matches.size(), 1u); // the same secret twice on one line: one match
    EXPECT_EQ(split.matches[0].path.native(), "src//app.py");
    EXPECT_EQ(split.matches[0].line_number, 12u);

    EXPECT_EQ(apply_baseline(baseline, {key}, "./src/app.py").unbaselined.size(), 1u);
    EXPECT_EQ(apply_baseline(baseline, {key}, "other.py").unbaselined.size(), 1u);
}

TEST(SecretFindings, DetectedMatchAndMissingJustification) {
    const std::filesystem::path file = "/p/config/.env";
    auto pattern = secret_detected_finding(file, detection(DetectorKind::AwsAccessKeyId, 3, "AKIAIOSFODNN7EXAMPLE"));
    EXPECT_EQ(pattern.rule_id, kSecretDetectedRule);
    EXPECT_EQ(pattern.message, "AwsAccessKeyId detected in /p/config/.env:3");
    EXPECT_EQ(pattern.fingerprint, "/p/config/.env:3:AwsAccessKeyId");
    EXPECT_EQ(confidence_basis_text(pattern.confidence.basis), "pattern");
    EXPECT_EQ(pattern.confidence.stored(), 1.0);
    EXPECT_EQ(finding_kind_text(pattern.kind), "defect");
    EXPECT_EQ(severity_text(pattern.severity), "ERROR");
    EXPECT_EQ(base::dump_compact(pattern.metadata),
              "{\"file_path\":\"/p/config/.env\",\"hashed_secret_hex\":\"" + base::sha1_hex("AKIAIOSFODNN7EXAMPLE") +
                  "\",\"line_number\":3,\"rule\":\"AwsAccessKeyId\"}");

    auto entropy = secret_detected_finding(file, detection(DetectorKind::HighEntropyHex, 1, "abc"));
    EXPECT_EQ(confidence_basis_text(entropy.confidence.basis), "entropy");
    EXPECT_EQ(entropy.confidence.stored(), 0.6);

    quillmark::testing::TempDir dir;
    std::vector<SecretFinding> matches;
    baseline_match_findings({BaselineMatch{"a.py", SecretHash::of("x"), 4, DetectorKind::AwsAccessKeyId}}, dir.path(),
                            matches);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].message, "Secret baseline entry matched a.py:4");
    EXPECT_EQ(matches[0].fingerprint, "a.py:4:AWS Access Key");
    EXPECT_EQ(base::dump_compact(matches[0].metadata), "{\"file_path\":\"a.py\",\"line_number\":4,\"rule\":\"AWS Access Key\"}");
    EXPECT_EQ(matches[0].source_path, dir.path() / "a.py"); // gone: kept as joined
    EXPECT_EQ(finding_kind_text(matches[0].kind), "fact");
    EXPECT_EQ(severity_text(matches[0].severity), "INFO");
    EXPECT_EQ(confidence_basis_text(matches[0].confidence.basis), "baseline");
    EXPECT_EQ(matches[0].confidence.stored(), 1.0);

    auto missing = missing_justification_findings({{"b.py", 7}}, dir.path());
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].rule_id, kBaselineNoJustificationRule);
    EXPECT_EQ(missing[0].message, "Secret baseline entry missing justification at b.py:7");
    EXPECT_EQ(missing[0].fingerprint, "b.py:7");
    EXPECT_EQ(base::dump_compact(missing[0].metadata), "{\"file_path\":\"b.py\",\"line_number\":7}");
    EXPECT_EQ(confidence_basis_text(missing[0].confidence.basis), "baseline_schema");
}

TEST(SecretFindings, FindingIdDependsOnAnchorRuleAndFingerprintOnly) {
    const std::string id = finding_id("core:file:config/.env", kSecretDetectedRule, "/p/config/.env:3:AwsAccessKeyId");
    EXPECT_EQ(id, "core:finding:secret:" + base::blake3_hex(std::string("core:file:config/.env") + '\0' +
                                                             std::string(kSecretDetectedRule) + '\0' +
                                                             "/p/config/.env:3:AwsAccessKeyId"));
    EXPECT_EQ(id.size(), std::string("core:finding:secret:").size() + 64);
    EXPECT_NE(id, finding_id("core:file:config/.env", kBaselineMatchRule, "/p/config/.env:3:AwsAccessKeyId"));
}

storage::EntityRecord entity(std::string id, std::string kind, std::optional<std::string> path) {
    storage::EntityRecord record;
    record.id = std::move(id);
    record.kind = std::move(kind);
    record.source_file_path = std::move(path);
    return record;
}

TEST(AnchorIndex, ModulesWinOtherwiseTheFirstEntityStays) {
    AnchorIndex index;
    std::vector<storage::EntityRecord> batch = {
        entity("f1", "function", "/p/a.py"), entity("m1", "module", "/p/a.py"), entity("f2", "function", "/p/a.py"),
        entity("m2", "module", "/p/a.py"),   entity("g1", "function", "/p/b.py"), entity("g2", "function", "/p/b.py"),
        entity("none", "module", std::nullopt)};
    build_anchor_index(index, batch);
    EXPECT_EQ(index.at("/p/a.py"), "m2");
    EXPECT_EQ(index.at("/p/b.py"), "g1");
    EXPECT_EQ(index.size(), 2u);
}

TEST(AnchorIndex, ContentHashOfAnAnchorFile) {
    quillmark::testing::TempDir dir;
    quillmark::testing::write_file(dir / "a.env", "K=v\n");
    EXPECT_EQ(file_content_hash(dir / "a.env"), base::blake3_hex("K=v\n"));
    EXPECT_EQ(file_content_hash(dir / "missing.env"), std::nullopt);
}

} // namespace
} // namespace quillmark::secrets
