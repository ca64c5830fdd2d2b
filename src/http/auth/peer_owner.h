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

// What the kernel lists of one socket: its TCP state, its owner and its inode.
struct SocketRow {
    unsigned state = 0;
    uid_t uid = 0;
    std::uint64_t inode = 0;
};

// The owner of a socket a process still holds: one that is ESTABLISHED and has an inode. A
// socket its process has closed (an orphan draining its FIN_WAIT states, a time-wait socket)
// is listed with uid 0 and inode 0, and whoever opened it is no longer behind it.
std::optional<uid_t> live_socket_owner(const SocketRow& row);

// In the text of one socket table, the owner of the live socket whose local end is `local` and
// whose remote end is `remote`; rows of these ends that are not live are passed over.
std::optional<uid_t> socket_owner_in_table(std::string_view table, const SocketEnd& local, const SocketEnd& remote);

// The kernel's row of the one socket with these ends, asked of it by the ends themselves
// (sock_diag), not found by listing every socket: its cost does not grow with the machine's
// connections. `family` is AF_INET or AF_INET6, the family the socket was opened with. None
// when the kernel has no such socket; `answered` false when it could not be asked.
std::optional<SocketRow> diag_socket_row(const SocketEnd& local, const SocketEnd& remote, int family, bool& answered);

// The owner of the peer's live socket of the connection whose ends, as this side sees them,
// are `ours` and `peer`: the socket with the peer's address as its local end and ours as its
// remote end. Nothing when there is none, it is not live, or it cannot be looked up.
std::optional<uid_t> tcp_peer_owner(const boost::asio::ip::tcp::endpoint& ours,
                                    const boost::asio::ip::tcp::endpoint& peer);

} // namespace quillmark::http
