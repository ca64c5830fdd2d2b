// The SHA-1 of a secret's bytes: how detections and baseline entries name a secret without
// keeping it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::secrets {

struct SecretHash {
    std::array<std::uint8_t, 20> bytes{};

    static SecretHash of(std::string_view secret);
    // 40 lower-case hex digits, high nibble first.
    std::string hex() const;

    auto operator<=>(const SecretHash&) const = default;
};

// Decodes 40 hex digits of either case, surrounding Unicode white space ignored. The error
// message is the detail a baseline refusal shows: "expected 40 hex characters, got N" (N the
// trimmed length in bytes) or "invalid hex at byte I" (I the index within the trimmed text).
base::Result<SecretHash> parse_hashed_secret(std::string_view text);

} // namespace quillmark::secrets
