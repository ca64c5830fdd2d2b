// Lower-case hexadecimal text of bytes, as digests, ids and tokens are written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmark::base {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// The value of one hexadecimal digit (either case), or -1.
int hex_digit_value(char c);

} // namespace quillmark::base
