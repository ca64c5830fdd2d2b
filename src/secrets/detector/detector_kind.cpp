// The fixed texts of the detector kinds.
#include "secrets/detector/detector_kind.h"

#include <array>

namespace quillmark::secrets {
namespace {

// Maps each kind to its two fixed texts through one table indexed by the enum's number, and maps a
// type name back to its kind by scanning the same table. The returned views point at string
// literals, so they never expire.
struct KindTexts {
    std::string_view rule_id;
    std::string_view type_name;
};

// Row order must follow DetectorKind: GitHubPat is 2, so its texts are the third row.
constexpr std::array<KindTexts, kDetectorKindCount> kTexts{{
    {"AwsAccessKeyId", "AWS Access Key"},
    {"AwsSecretAccessKey", "AWS Secret Access Key"},
    {"GitHubPat", "GitHub Token"},
    {"GitHubFineGrainedPat", "GitHub Fine-Grained Token"},
    {"GitHubOAuth", "GitHub OAuth Token"},
    {"AnthropicApiKey", "Anthropic API Key"},
    {"OpenAiApiKey", "OpenAI API Key"},
    {"StripeApiKey", "Stripe API Key"},
    {"SlackToken", "Slack Token"},
    {"JwtToken", "JWT Token"},
    {"PrivateKeyHeader", "Private Key"},
    {"ContextualCredential", "Keyword Detector"},
    {"HighEntropyBase64", "Base64 High Entropy String"},
    {"HighEntropyHex", "Hex High Entropy String"},
}};

} // namespace

// The index is unchecked, so `kind` must be a declared enumerator.
std::string_view rule_id(DetectorKind kind) { return kTexts[static_cast<std::size_t>(kind)].rule_id; }

std::string_view type_name(DetectorKind kind) { return kTexts[static_cast<std::size_t>(kind)].type_name; }

base::Result<DetectorKind> detector_kind_from_type(std::string_view text) {
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        if (kTexts[i].type_name == text) return static_cast<DetectorKind>(i);
    return base::Error::typed(UnknownDetectorType{std::string(text)});
}

} // namespace quillmark::secrets
