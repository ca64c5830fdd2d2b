// IP address texts as URLs and socket addresses write them: the IPv6 text form (with "::"
// compression and a trailing dotted IPv4 part) and the WHATWG IPv4 host forms (decimal, octal
// and hexadecimal parts, fewer than four parts).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::base {

using Ipv6Pieces = std::array<uint16_t, 8>;

// The eight 16-bit pieces of an IPv6 text without brackets, or nothing when it is not one.
std::optional<Ipv6Pieces> parse_ipv6_text(std::string_view text);

// Lower-case hexadecimal pieces with the first longest run of two or more zero pieces written
// "::". With `dotted_mapped`, an IPv4-mapped address is written "::ffff:a.b.c.d".
std::string format_ipv6(const Ipv6Pieces& pieces, bool dotted_mapped = false);

// Outcome of the WHATWG IPv4 parser on a host that ends in a number.
struct Ipv4HostParse {
    bool valid = false;
    uint32_t address = 0;
};
Ipv4HostParse parse_ipv4_host(std::string_view host);

// Whether the WHATWG parser takes `host` for an IPv4 address (its last label is a number).
bool ends_in_a_number(std::string_view host);

// "a.b.c.d".
std::string format_ipv4(uint32_t address);

} // namespace quillmark::base
