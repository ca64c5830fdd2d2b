// Building the four secret findings.
#include "secrets/findings/secret_finding.h"

#include <fmt/format.h>

namespace quillmark::secrets {

// Builds the secret findings and the texts stored for their enums. Each builder fills the same
// fields: a confidence basis, the source path under which the anchor is later looked up, a
// message, a fingerprint, JSON evidence, and the rule with its kind and severity. The fingerprint
// matters most, because the finding id is hashed from it together with the anchor and rule, so
// changing its format gives existing findings new ids. Secrets appear only as hashes, and the
// builders do no I/O of their own beyond what resolving a path may need.
std::string_view confidence_basis_text(ConfidenceBasis basis) {
    switch (basis) {
    case ConfidenceBasis::Pattern: return "pattern";
    case ConfidenceBasis::Entropy: return "entropy";
    case ConfidenceBasis::Baseline: return "baseline";
    case ConfidenceBasis::OperatorOverride: return "operator_override";
    case ConfidenceBasis::BaselineSchema: return "baseline_schema";
    }
    // Reached only by a value outside the enum. Leaving out a `default` lets the compiler warn
    // when a new enumerator has no case.
    return "pattern";
}

std::string_view finding_kind_text(FindingKind kind) {
    switch (kind) {
    case FindingKind::Defect: return "defect";
    case FindingKind::Fact: return "fact";
    case FindingKind::Classification: return "classification";
    case FindingKind::Metric: return "metric";
    case FindingKind::Suggestion: return "suggestion";
    }
    return "defect";
}

std::string_view severity_text(Severity severity) {
    switch (severity) {
    case Severity::Info: return "INFO";
    case Severity::Warn: return "WARN";
    case Severity::Error: return "ERROR";
    case Severity::Critical: return "CRITICAL";
    case Severity::None: return "NONE";
    }
    return "NONE";
}

// Here "rule" holds the type name and "rule_id" the rule, whereas the evidence of
// secret_detected_finding puts the rule id under "rule". Readers of the evidence must not treat
// the two alike.
base::Json detection_json(const SecretDetection& detection) {
    return base::Json{{"rule_id", std::string(detection.rule_id)},
                      {"rule", std::string(type_name(detection.kind))},
                      {"line_number", detection.line_number},
                      {"hashed_secret_hex", detection.hashed_secret.hex()}};
}

SecretFinding secret_detected_finding(const std::filesystem::path& file, const SecretDetection& detection) {
    const std::string path = path_text(file);
    SecretFinding finding;
    // Only the high-entropy family gets 0.6; every other family counts as a pattern match with
    // 1.0.
    finding.confidence = detection.family == DetectorFamily::HighEntropy
                             ? Confidence{ConfidenceBasis::Entropy, 0.6}
                             : Confidence{ConfidenceBasis::Pattern, 1.0};
    // Taken over unchanged, so `file` has to be canonical for the anchor lookup to succeed.
    finding.source_path = file;
    finding.message = fmt::format("{} detected in {}:{}", detection.rule_id, path, detection.line_number);
    finding.fingerprint = fmt::format("{}:{}:{}", path, detection.line_number, detection.rule_id);
    finding.metadata = base::Json{{"file_path", path},
                                  {"line_number", detection.line_number},
                                  {"rule", std::string(detection.rule_id)},
                                  {"hashed_secret_hex", detection.hashed_secret.hex()}};
    finding.rule_id = kSecretDetectedRule;
    finding.kind = FindingKind::Defect;
    finding.severity = Severity::Error;
    return finding;
}

void baseline_match_findings(const std::vector<BaselineMatch>& matches, const std::filesystem::path& project_root,
                             std::vector<SecretFinding>& out) {
    for (const BaselineMatch& match : matches) {
        const std::string path = path_text(match.path);
        const std::string_view type = type_name(match.kind);
        SecretFinding finding;
        finding.confidence = {ConfidenceBasis::Baseline, std::nullopt};
        // The text fields keep the baseline key as written, while the anchor path is resolved
        // under the root: with root `/p` and key `src/a.env`, the message shows `src/a.env` and
        // the lookup uses the canonical form of `/p/src/a.env`.
        finding.source_path = canonical_scan_path(project_root / match.path);
        finding.message = fmt::format("Secret baseline entry matched {}:{}", path, match.line_number);
        // Ends in the detector's type name, not the rule id, which is the same for all matches;
        // two kinds matched on one line thus stay separate findings.
        finding.fingerprint = fmt::format("{}:{}:{}", path, match.line_number, type);
        finding.metadata =
            base::Json{{"file_path", path}, {"line_number", match.line_number}, {"rule", std::string(type)}};
        finding.rule_id = kBaselineMatchRule;
        finding.kind = FindingKind::Fact;
        finding.severity = Severity::Info;
        out.push_back(std::move(finding));
    }
}

std::vector<SecretFinding> missing_justification_findings(const std::vector<MissingJustification>& entries,
                                                          const std::filesystem::path& project_root) {
    std::vector<SecretFinding> out;
    for (const MissingJustification& entry : entries) {
        const std::string path = path_text(entry.file);
        SecretFinding finding;
        // No value is given, so stored() answers 1.0.
        finding.confidence = {ConfidenceBasis::BaselineSchema, std::nullopt};
        finding.source_path = canonical_scan_path(project_root / entry.file);
        finding.message = fmt::format("Secret baseline entry missing justification at {}:{}", path, entry.line);
        // An entry is identified by file and line only, so editing the baseline in a way that
        // changes `entry.line` changes the finding id.
        finding.fingerprint = fmt::format("{}:{}", path, entry.line);
        finding.metadata = base::Json{{"file_path", path}, {"line_number", entry.line}};
        finding.rule_id = kBaselineNoJustificationRule;
        finding.kind = FindingKind::Defect;
        finding.severity = Severity::Error;
        out.push_back(std::move(finding));
    }
    return out;
}

// Yields one finding for the whole file, however many detections it has; they are listed in the
// evidence in the order given.
SecretFinding override_finding(const std::filesystem::path& project_root, const std::filesystem::path& file,
                               const std::vector<SecretDetection>& detections) {
    const std::string shown = display_path(project_root, file);
    // Starts as an explicit array, so a file without detections shows `[]` and not null.
    base::Json listed = base::Json::array();
    for (const SecretDetection& detection : detections) listed.push_back(detection_json(detection));
    SecretFinding finding;
    finding.confidence = {ConfidenceBasis::OperatorOverride, std::nullopt};
    finding.source_path = file;
    finding.message = fmt::format("Operator allowed unredacted secrets in {}", shown);
    // Uses the full path where message and evidence show the display path. With no line or
    // detection in it, the id stays the same when the secrets in the file change.
    finding.fingerprint = path_text(file);
    finding.metadata = base::Json{{"file_path", shown}, {"override_used", true}, {"detections", std::move(listed)}};
    finding.rule_id = kUnredactedAllowedRule;
    finding.kind = FindingKind::Defect;
    finding.severity = Severity::Error;
    return finding;
}

} // namespace quillmark::secrets
