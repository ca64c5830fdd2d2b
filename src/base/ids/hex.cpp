// Hexadecimal encoding.
#include "base/ids/hex.h"

namespace quillmark::base {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Every content hash and identity record goes through here: sized once and written in
    // place, rather than a capacity check for each digit appended.
    std::string out(bytes.size() * 2, '\0');
    char* at = out.data();
    for (std::uint8_t b : bytes) {
        *at++ = kDigits[b >> 4];
        *at++ = kDigits[b & 0x0F];
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace quillmark::base
