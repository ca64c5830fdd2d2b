// An IP address with a port, as `serve.http.bind` gives it: "127.0.0.1:8080" or "[::1]:8080".
// Host names are not accepted, so reading one never touches the resolver.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::config {

struct SocketAddress {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    // The address in network order: the first four bytes for IPv4, all sixteen for IPv6.
    std::array<uint8_t, 16> ip{};
    uint16_t port = 0;
    uint32_t scope_id = 0; // IPv6 only; 0 when the text gives none

    // Strict dotted-decimal IPv4 (no leading zeros) or a bracketed IPv6 address with an optional
    // numeric zone ("[fe80::1%2]"), then ":" and a decimal port up to 65535.
    static std::optional<SocketAddress> parse(std::string_view text);

    // "127.0.0.1:8080", "[::1]:8080", "[::ffff:127.0.0.1]:9000", "[fe80::1%2]:80".
    std::string to_string() const;

    // Loopback by the configuration's rule: IPv4 with first octet 127, or exactly ::1.
    bool is_loopback() const;

    bool operator==(const SocketAddress&) const = default;
};

} // namespace quillmark::config
