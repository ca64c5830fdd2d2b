// The fourteen kinds of secret the detector knows, the families they belong to, and the two fixed
// texts of each kind: its rule id (shown to the operator) and its type name (used by the baseline).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::secrets {

enum class DetectorKind : std::uint8_t {
    AwsAccessKeyId = 0,
    AwsSecretAccessKey = 1,
    GitHubPat = 2,
    GitHubFineGrainedPat = 3,
    GitHubOAuth = 4,
    AnthropicApiKey = 5,
    OpenAiApiKey = 6,
    StripeApiKey = 7,
    SlackToken = 8,
    JwtToken = 9,
    PrivateKeyHeader = 10,
    ContextualCredential = 11,
    HighEntropyBase64 = 12,
    HighEntropyHex = 13,
};

inline constexpr std::size_t kDetectorKindCount = 14;

// Keyword matches on comment lines are dropped, and HighEntropy findings are held less certain.
enum class DetectorFamily : std::uint8_t {
    Aws = 0,
    GitHub = 1,
    AiProvider = 2,
    Stripe = 3,
    Slack = 4,
    PrivateKey = 5,
    Jwt = 6,
    HighEntropy = 7,
    Keyword = 8,
};

// The variant name, e.g. "AwsAccessKeyId".
std::string_view rule_id(DetectorKind kind);
// The display name, e.g. "AWS Access Key".
std::string_view type_name(DetectorKind kind);

// A baseline `type` that names no detector; the text is kept as written.
struct UnknownDetectorType {
    std::string text;
    std::string message() const { return text; }
};

// The kind whose type name equals `text` byte for byte (no trimming, no case folding); any other
// text comes back as an UnknownDetectorType.
base::Result<DetectorKind> detector_kind_from_type(std::string_view text);

} // namespace quillmark::secrets
