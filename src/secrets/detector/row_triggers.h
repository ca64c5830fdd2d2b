// Which groups of the detector table's non-keyword rows may have a match starting at one offset.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::secrets {

// The fixed texts the non-keyword rows begin with.
enum class RowTrigger : unsigned {
    AwsKeyId,  // "AKIA", "ASIA"
    AwsSecret, // "aws" without case (s may be a long s), "secret" or "access" before the next ':', '=' or line feed
    GitHub,    // "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_"
    SkDash,    // "sk-"
    StripeKey, // "sk_", "pk_", "rk_", then "live_" or "test_"
    Slack,     // "xox", one of b, p, a, r, s, then '-'
    Jwt,       // "eyJ" and a base64url character
    PemHeader, // "-----BEGIN "
};
inline constexpr std::size_t kRowTriggerCount = 8;

// One bit (1 << trigger) for every group whose text begins at `i`. A match of a row can start
// only where its group's bit is set.
unsigned triggers_at(std::string_view text, std::size_t i);

} // namespace quillmark::secrets
