// Secret findings as the scan builds them, before the run stores them: what a detection, an
// acknowledged detection, an unjustified baseline entry or a confirmed override becomes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "secrets/baseline/baseline.h"
#include "secrets/detector/secret_detection.h"

namespace quillmark::secrets {

inline constexpr std::string_view kSecretDetectedRule = "QKRN-SEC-SECRET-DETECTED";
inline constexpr std::string_view kBaselineMatchRule = "QKRN-INFRA-SECRET-BASELINE-MATCH";
inline constexpr std::string_view kBaselineNoJustificationRule = "QKRN-INFRA-SECRET-BASELINE-NO-JUSTIFICATION";
inline constexpr std::string_view kUnredactedAllowedRule = "QKRN-SEC-UNREDACTED-SECRETS-ALLOWED";

enum class ConfidenceBasis : std::uint8_t { Pattern, Entropy, Baseline, OperatorOverride, BaselineSchema };
std::string_view confidence_basis_text(ConfidenceBasis basis); // "pattern", "entropy", "baseline", ...

struct Confidence {
    ConfidenceBasis basis = ConfidenceBasis::Pattern;
    std::optional<double> value; // the first two bases only
    // The value stored in the index: the bases without a value of their own store 1.0.
    double stored() const { return value.value_or(1.0); }
};

enum class FindingKind : std::uint8_t { Defect, Fact, Classification, Metric, Suggestion };
enum class Severity : std::uint8_t { Info, Warn, Error, Critical, None };
std::string_view finding_kind_text(FindingKind kind); // "defect", "fact", ...
std::string_view severity_text(Severity severity);    // "INFO", "WARN", "ERROR", "CRITICAL", "NONE"

struct SecretFinding {
    Confidence confidence;
    std::filesystem::path source_path; // the file; the run looks its anchor up by this path
    std::string message;
    std::string fingerprint; // the finding's identity within its file
    base::Json metadata;     // an object: the finding's evidence
    std::string_view rule_id;
    FindingKind kind = FindingKind::Defect;
    Severity severity = Severity::Error;
};

// One acknowledged detection: the baseline key as written, hash, line and kind.
struct BaselineMatch {
    std::filesystem::path path;
    SecretHash hashed_secret;
    std::uint32_t line_number = 0;
    DetectorKind kind = DetectorKind::AwsAccessKeyId;
    bool operator==(const BaselineMatch& other) const {
        return path.native() == other.path.native() && hashed_secret == other.hashed_secret &&
               line_number == other.line_number && kind == other.kind;
    }
};

// {"rule_id", "rule" (type name), "line_number", "hashed_secret_hex"}: no bytes, no offsets.
base::Json detection_json(const SecretDetection& detection);

// An unbaselined detection of the file at canonical path `file`.
SecretFinding secret_detected_finding(const std::filesystem::path& file, const SecretDetection& detection);

// One BASELINE-MATCH finding per match, in order, appended to `out`.
void baseline_match_findings(const std::vector<BaselineMatch>& matches, const std::filesystem::path& project_root,
                             std::vector<SecretFinding>& out);

// One NO-JUSTIFICATION finding per unjustified entry, in order.
std::vector<SecretFinding> missing_justification_findings(const std::vector<MissingJustification>& entries,
                                                          const std::filesystem::path& project_root);

// The finding of a file let in by a confirmed override, with every unbaselined detection of it.
SecretFinding override_finding(const std::filesystem::path& project_root, const std::filesystem::path& file,
                               const std::vector<SecretDetection>& detections);

} // namespace quillmark::secrets
