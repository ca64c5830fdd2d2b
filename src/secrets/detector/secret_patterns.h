// The built-in detector table: twelve regular expressions for published credential formats and a
// keyword assignment, two candidate expressions for high-entropy runs, and the scanner that holds
// them all compiled, built once per run and shared read-only by the scan workers.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/errors/result.h"
#include "secrets/detector/detector_kind.h"
#include "secrets/detector/regex.h"

namespace quillmark::secrets {

struct SecretPattern {
    DetectorKind kind;
    DetectorFamily family;
    std::optional<int> secret_group; // the group that is the secret; none: the whole match
    Regex::Case letter_case;
    std::string_view expression;
};

inline constexpr std::size_t kSecretPatternCount = 12;

// The rows in search order.
const std::array<SecretPattern, kSecretPatternCount>& secret_pattern_table();

inline constexpr std::string_view kBase64CandidateExpression = "[A-Za-z0-9+/]{20,}={0,2}";
inline constexpr std::string_view kHexCandidateExpression = "\\b[a-fA-F0-9]{40,}\\b";

class SecretScanner {
public:
    SecretScanner(SecretScanner&&) noexcept = default;
    SecretScanner& operator=(SecretScanner&&) noexcept = default;

    const std::array<SecretPattern, kSecretPatternCount>& patterns() const { return secret_pattern_table(); }
    // The expressions as the table writes them, searched over a whole text. The scan finds the
    // same matches by other means (the anchored rows where the prefilter points, the candidate
    // runs with a byte search); the tests hold it against these.
    const Regex& row(std::size_t index) const { return m_rows[index]; }
    const Regex& base64_candidate() const { return m_base64; }
    const Regex& hex_candidate() const { return m_hex; }
    // A row anchored: tried only where the prefilter says one of its matches can start.
    const Regex& anchored_row(std::size_t index) const { return m_anchored_rows[index]; }
    // The hex candidate, anchored: decides the word boundaries around one hex run.
    const Regex& hex_anchored() const { return m_hex_anchored; }

    std::size_t base64_min_len = 20;
    double base64_entropy_threshold = 4.5;
    std::size_t hex_min_len = 40;
    double hex_entropy_threshold = 3.0;

private:
    friend base::Result<SecretScanner> default_secret_patterns();
    SecretScanner() = default;

    std::vector<Regex> m_rows;
    std::vector<Regex> m_anchored_rows;
    Regex m_base64;
    Regex m_hex;
    Regex m_hex_anchored;
};

// Compiles the table (each row as written, then all rows anchored), then the candidate
// expressions. The built-in expressions always compile; a failure is a defect of the program,
// reported as "default secret pattern compiles", "default secret patterns compile", "base64
// candidate regex compiles" or "hex candidate regex compiles" over the engine's message.
base::Result<SecretScanner> default_secret_patterns();

} // namespace quillmark::secrets
