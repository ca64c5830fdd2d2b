// The analyze run's secret override: whether files the pre-ingest scan flags may be analysed
// unredacted, decided at start-up and read by the scan.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillmark::secrets {

enum class SecretOverrideMode : std::uint8_t {
    Disallowed = 0,
    PendingConfirmation = 1,
    ConfirmedByToken = 2,
};

// What an operator types (or passes as the token) to confirm the override.
inline constexpr std::string_view kConfirmationPhrase = "ack-risk-noted-x";

inline constexpr std::string_view kOverrideUnconfirmedCode = "QKRN-INFRA-SECRET-OVERRIDE-UNCONFIRMED";

// Exit status of a refused override.
inline constexpr int kOverrideRefusedStatus = 78;

} // namespace quillmark::secrets
