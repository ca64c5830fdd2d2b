// Who is on the other end of a loopback TCP connection: the owner of the peer's socket, read
// from the kernel's socket tables (/proc/net/tcp and /proc/net/tcp6). The unauthenticated mode
// of the read API answers only the user serve runs as, and this is how it tells.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace quillmark::http {

// One end of a TCP connection, an IPv4 address held in its IPv4-mapped IPv6 form, so that a
// socket listed in either table compares with the other's.
struct SocketEnd {
    std::array<std::uint8_t, 16> address{};
    std::uint16_t port = 0;
    bool operator==(const SocketEnd&) const = default;
};

SocketEnd socket_end(const boost::asio::ip::tcp::endpoint& endpoint);

// In the text of one socket table, the owner of the socket whose local end is `local` and whose
// remote end is `remote`. A socket in TIME_WAIT is passed over: the kernel lists it without its
// owner (as uid 0), and nobody holds it any more.
std::optional<uid_t> socket_owner_in_table(std::string_view table, const SocketEnd& local, const SocketEnd& remote);

// The owner of the peer's socket of the connection whose ends, as this side sees them, are
// `ours` and `peer`: the socket listed with the peer's address as its local end and ours as
// its remote end. Nothing when no table lists it or none can be read.
std::optional<uid_t> tcp_peer_owner(const boost::asio::ip::tcp::endpoint& ours,
                                    const boost::asio::ip::tcp::endpoint& peer);

} // namespace quillmark::http
