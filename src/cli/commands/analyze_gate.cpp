#include "cli/commands/analyze_gate.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::cli {

std::optional<secrets::SecretOverrideMode> secret_override_mode(const AnalyzeArgs& args) {
    using secrets::SecretOverrideMode;
    if (!args.allow_unredacted_secrets) return SecretOverrideMode::Disallowed;
    if (!args.confirm_allow_unredacted_secrets) return SecretOverrideMode::PendingConfirmation;
    // Exactly the phrase: no trimming, no case folding.
    if (*args.confirm_allow_unredacted_secrets == secrets::kConfirmationPhrase) return SecretOverrideMode::ConfirmedByToken;
    return std::nullopt;
}

// The phrase is shown quoted, so a reader sees exactly which bytes the token must hold.
std::string override_token_refusal_line() {
    return fmt::format("{}: --allow-unredacted-secrets requires confirmation token {}\n", secrets::kOverrideUnconfirmedCode,
                       base::debug_quote(secrets::kConfirmationPhrase));
}

} // namespace quillmark::cli
