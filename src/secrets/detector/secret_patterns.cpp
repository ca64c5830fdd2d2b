// The detector table and its compilation.
#include "secrets/detector/secret_patterns.h"

namespace quillmark::secrets {
namespace {

using K = DetectorKind;
using F = DetectorFamily;
constexpr auto kSensitive = Regex::Case::Sensitive;
constexpr auto kInsensitive = Regex::Case::Insensitive;

// Word boundaries and \s follow Unicode rules for valid UTF-8; a byte that is not valid UTF-8
// is neither a word character nor white space and matches no class, not even a negated one.
constexpr std::array<SecretPattern, kSecretPatternCount> kTable{{
    // Long-term (AKIA) and temporary (ASIA) access key ids.
    {K::AwsAccessKeyId, F::Aws, std::nullopt, kSensitive, "\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b"},
    // ":=" is tried before ":" so that its equals sign never becomes part of the value.
    {K::AwsSecretAccessKey, F::Aws, 1, kInsensitive,
     "\\baws[^:=\\n]{0,32}(?:secret|access)[^:=\\n]{0,32}(?::=|=|:)\\s*['\"]?([A-Za-z0-9/+=]{40})['\"]?"},
    {K::GitHubPat, F::GitHub, std::nullopt, kSensitive, "\\bghp_[A-Za-z0-9]{36}\\b"},
    {K::GitHubFineGrainedPat, F::GitHub, std::nullopt, kSensitive, "\\bgithub_pat_[A-Za-z0-9_]{82,}\\b"},
    // OAuth, user-to-server, server-to-server and refresh tokens.
    {K::GitHubOAuth, F::GitHub, std::nullopt, kSensitive, "\\bgh[ousr]_[A-Za-z0-9]{36}\\b"},
    {K::AnthropicApiKey, F::AiProvider, std::nullopt, kSensitive, "\\bsk-ant-[A-Za-z0-9_-]{90,}\\b"},
    // Neither branch can begin with "ant-", so an Anthropic key never matches here.
    {K::OpenAiApiKey, F::AiProvider, std::nullopt, kSensitive,
     "\\bsk-(?:[A-Za-z0-9]{48}|(?:proj|svcacct)-[A-Za-z0-9_-]{20,})\\b"},
    // Secret, publishable and restricted keys, live and test.
    {K::StripeApiKey, F::Stripe, std::nullopt, kSensitive, "\\b[spr]k_(?:live|test)_[A-Za-z0-9]{16,}\\b"},
    // Bot, user, app, refresh and session tokens.
    {K::SlackToken, F::Slack, std::nullopt, kSensitive, "\\bxox[bpars]-[A-Za-z0-9-]{10,}\\b"},
    // "eyJ" opens the base64url form of a JSON object's first key.
    {K::JwtToken, F::Jwt, std::nullopt, kSensitive,
     "\\beyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\b"},
    {K::PrivateKeyHeader, F::PrivateKey, std::nullopt, kSensitive,
     "-----BEGIN (?:RSA PRIVATE KEY|EC PRIVATE KEY|DSA PRIVATE KEY|OPENSSH PRIVATE KEY|ENCRYPTED PRIVATE KEY"
     "|PRIVATE KEY|PGP PRIVATE KEY BLOCK)-----"},
    {K::ContextualCredential, F::Keyword, 1, kInsensitive,
     "(?:^|[^A-Za-z0-9_-])(?:password|passwd|secret[_-]?token|secret|token|api[_-]?key)\\s*(?:=|:=|:)\\s*['\"]"
     "([^\\s'\"]{8,})['\"]"},
}};

base::Result<Regex> compile_builtin(std::string_view expression, Regex::Case letter_case, Regex::Anchoring anchoring,
                                    const char* what) {
    auto regex = Regex::compile(expression, letter_case, anchoring);
    if (!regex.ok()) return std::move(regex).take_error().context(what);
    return regex;
}

} // namespace

const std::array<SecretPattern, kSecretPatternCount>& secret_pattern_table() { return kTable; }

base::Result<SecretScanner> default_secret_patterns() {
    constexpr auto kFree = Regex::Anchoring::Unanchored;
    constexpr auto kAnchored = Regex::Anchoring::Anchored;
    SecretScanner scanner;
    scanner.m_rows.reserve(kTable.size());
    for (const SecretPattern& row : kTable)
        scanner.m_rows.push_back(
            QM_TRY(compile_builtin(row.expression, row.letter_case, kFree, "default secret pattern compiles")));
    scanner.m_anchored_rows.reserve(kTable.size());
    for (const SecretPattern& row : kTable)
        scanner.m_anchored_rows.push_back(
            QM_TRY(compile_builtin(row.expression, row.letter_case, kAnchored, "default secret patterns compile")));
    scanner.m_base64 =
        QM_TRY(compile_builtin(kBase64CandidateExpression, kSensitive, kFree, "base64 candidate regex compiles"));
    scanner.m_hex = QM_TRY(compile_builtin(kHexCandidateExpression, kSensitive, kFree, "hex candidate regex compiles"));
    scanner.m_hex_anchored =
        QM_TRY(compile_builtin(kHexCandidateExpression, kSensitive, kAnchored, "hex candidate regex compiles"));
    return scanner;
}

} // namespace quillmark::secrets
