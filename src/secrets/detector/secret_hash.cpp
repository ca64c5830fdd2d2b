// Secret hashes and their hex form.
#include "secrets/detector/secret_hash.h"

#include <fmt/format.h>

#include "base/ids/hash.h"
#include "base/ids/hex.h"
#include "base/text/unicode_trim.h"

namespace quillmark::secrets {

SecretHash SecretHash::of(std::string_view secret) { return SecretHash{base::sha1_digest(secret)}; }

std::string SecretHash::hex() const { return base::to_hex(bytes); }

base::Result<SecretHash> parse_hashed_secret(std::string_view text) {
    std::string_view digits = base::trim_unicode_whitespace(text);
    if (digits.size() != 40) return base::fail(fmt::format("expected 40 hex characters, got {}", digits.size()));
    SecretHash hash;
    for (std::size_t i = 0; i < 40; i += 2) {
        int high = base::hex_digit_value(digits[i]);
        if (high < 0) return base::fail(fmt::format("invalid hex at byte {}", i));
        int low = base::hex_digit_value(digits[i + 1]);
        if (low < 0) return base::fail(fmt::format("invalid hex at byte {}", i + 1));
        hash.bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return hash;
}

} // namespace quillmark::secrets
