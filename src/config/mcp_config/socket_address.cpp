// Reading and writing socket addresses of the HTTP bind setting.
#include "config/mcp_config/socket_address.h"

#include <fmt/format.h>

#include "base/url/url_ip.h"

namespace quillmark::config {
namespace {

// A decimal number without sign; leading zeros only when `allow_leading_zero`.
std::optional<uint64_t> read_decimal(std::string_view text, uint64_t max, bool allow_leading_zero) {
    // Ten digits are enough for the largest limit used, 4294967295, and keep the sum far below the
    // range of 64 bits, so the limit can be tested once after the loop. Padding counts too: eleven
    // digits are refused even if most are zeros.
    if (text.empty() || text.size() > 10) return std::nullopt;
    // A single "0" passes, but "01" does not; some address readers take a leading zero as octal.
    if (!allow_leading_zero && text.size() > 1 && text[0] == '0') return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

std::optional<std::array<uint8_t, 4>> read_ipv4(std::string_view text) {
    std::array<uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        // The first three octets end at a dot and the fourth takes all that is left. "1.2.3" fails
        // for want of a third dot; "1.2.3.4.5" fails because the last piece is "4.5", which is not
        // a number.
        size_t dot = i < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        auto octet = read_decimal(text.substr(0, dot), 255, false);
        if (!octet) return std::nullopt;
        out[i] = static_cast<uint8_t>(*octet);
        text = i < 3 ? text.substr(dot + 1) : std::string_view{};
    }
    return out;
}

} // namespace

std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
    // The last colon is the one before the port, so the colons of an IPv6 host stay in the host:
    // "[::1]:8080" splits into "[::1]" and "8080".
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // Leading zeros are allowed here, so "0080" is port 80. Port 0 is accepted as well.
    auto port = read_decimal(text.substr(colon + 1), 65535, true);
    if (!port) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    SocketAddress out;
    out.port = static_cast<uint16_t>(*port);
    // Brackets alone select IPv6. Without them "::1:8080" leaves the host "::1", which goes to
    // read_ipv4 and is refused.
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
        // The scope must be a number: "fe80::1%3" gives scope_id 3, while an interface name such
        // as "%eth0" is refused. It is cut off before the address itself is parsed.
        size_t percent = host.find('%');
        if (percent != std::string_view::npos) {
            auto scope = read_decimal(host.substr(percent + 1), 0xFFFFFFFFu, true);
            if (!scope) return std::nullopt;
            out.scope_id = static_cast<uint32_t>(*scope);
            host = host.substr(0, percent);
        }
        auto pieces = base::parse_ipv6_text(host);
        if (!pieces) return std::nullopt;
        out.family = Family::V6;
        // Each 16-bit piece is stored high byte first, so 0x2001 becomes 0x20 and then 0x01.
        // to_string and is_loopback rely on this order.
        for (int i = 0; i < 8; ++i) {
            out.ip[2 * i] = static_cast<uint8_t>((*pieces)[i] >> 8);
            out.ip[2 * i + 1] = static_cast<uint8_t>((*pieces)[i] & 0xFF);
        }
        return out;
    }
    auto v4 = read_ipv4(host);
    if (!v4) return std::nullopt;
    // An IPv4 address fills only the first four bytes; `family` and `scope_id` keep their
    // defaults.
    std::copy(v4->begin(), v4->end(), out.ip.begin());
    return out;
}

std::string SocketAddress::to_string() const {
    if (family == Family::V4) return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
    base::Ipv6Pieces pieces{};
    // Joins the bytes back into pieces, the reverse of the split in parse.
    for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>((ip[2 * i] << 8) | ip[2 * i + 1]);
    std::string address = base::format_ipv6(pieces, true);
    // Scope 0 stands for no scope, so an address read with "%0" is printed without it.
    if (scope_id != 0) return fmt::format("[{}%{}]:{}", address, scope_id, port);
    return fmt::format("[{}]:{}", address, port);
}

bool SocketAddress::is_loopback() const {
    if (family == Family::V4) return ip[0] == 127;
    for (int i = 0; i < 15; ++i)
        if (ip[i] != 0) return false;
    return ip[15] == 1;
}

} // namespace quillmark::config
