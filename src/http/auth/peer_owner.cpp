// Reading the kernel's TCP socket tables for the owner of a connection's far end.
#include "http/auth/peer_owner.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>

#include "base/files/fd.h"

namespace quillmark::http {
namespace {

// The state code of an ESTABLISHED socket, in the tables and in sock_diag's answers.
constexpr unsigned kEstablished = 0x01;

std::optional<std::uint32_t> hex_u32(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.size() > 8) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "0100007F:1F90" (IPv4) or 32 hex digits, a colon and the port (IPv6). The kernel prints each
// 32-bit word of the address as the number its network-order bytes make in this machine's
// order, so copying the number back gives the bytes; the port is printed as a number.
std::optional<SocketEnd> parse_end(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view address = text.substr(0, colon);
    auto port = hex_u32(text.substr(colon + 1));
    if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return std::nullopt;
    SocketEnd end;
    end.port = static_cast<std::uint16_t>(*port);
    std::size_t words = address.size() / 8;
    std::size_t first = words == 1 ? 12 : 0;
    for (std::size_t i = 0; i < words; ++i) {
        auto word = hex_u32(address.substr(i * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(end.address.data() + first + i * 4, &*word, 4);
    }
    if (words == 1) end.address[10] = end.address[11] = 0xFF;
    return end;
}

// The whitespace-separated fields of one line, up to `count`.
std::size_t split_fields(std::string_view line, std::string_view* out, std::size_t count) {
    std::size_t found = 0;
    std::size_t at = 0;
    while (found < count) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        std::size_t stop = line.find_first_of(" \t", at);
        out[found++] = line.substr(at, stop == std::string_view::npos ? std::string_view::npos : stop - at);
        if (stop == std::string_view::npos) break;
        at = stop;
    }
    return found;
}

std::optional<uid_t> owner_in_line(std::string_view line, const SocketEnd& local, const SocketEnd& remote) {
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid, timeout, inode
    std::string_view fields[10];
    if (split_fields(line, fields, 10) < 10) return std::nullopt;
    auto here = parse_end(fields[1]);
    if (!here || *here != local) return std::nullopt;
    auto there = parse_end(fields[2]);
    auto state = hex_u32(fields[3]);
    if (!there || *there != remote || !state) return std::nullopt;
    SocketRow row;
    row.state = *state;
    auto [uid_end, uid_error] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), row.uid);
    if (uid_error != std::errc() || uid_end != fields[7].data() + fields[7].size()) return std::nullopt;
    auto [inode_end, inode_error] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), row.inode);
    if (inode_error != std::errc() || inode_end != fields[9].data() + fields[9].size()) return std::nullopt;
    return live_socket_owner(row);
}

std::optional<std::string> read_table(const char* path) {
    base::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    std::string text;
    int error = 0;
    if (!base::read_fd(fd.get(), text, error)) return std::nullopt;
    return text;
}

std::optional<uid_t> owner_in_file(const char* path, const SocketEnd& local, const SocketEnd& remote) {
    auto table = read_table(path);
    if (!table) return std::nullopt;
    return socket_owner_in_table(*table, local, remote);
}

} // namespace

SocketEnd socket_end(const boost::asio::ip::tcp::endpoint& endpoint) {
    namespace ip = boost::asio::ip;
    const ip::address& address = endpoint.address();
    ip::address_v6 v6 = address.is_v4() ? ip::make_address_v6(ip::v4_mapped, address.to_v4()) : address.to_v6();
    SocketEnd end;
    end.address = v6.to_bytes();
    end.port = endpoint.port();
    return end;
}

std::optional<uid_t> live_socket_owner(const SocketRow& row) {
    if (row.state != kEstablished || row.inode == 0) return std::nullopt;
    return row.uid;
}

std::optional<uid_t> socket_owner_in_table(std::string_view table, const SocketEnd& local, const SocketEnd& remote) {
    std::size_t at = table.find('\n'); // the heading
    while (at != std::string_view::npos && at + 1 < table.size()) {
        std::size_t start = at + 1;
        at = table.find('\n', start);
        std::string_view line = table.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (auto owner = owner_in_line(line, local, remote)) return owner;
    }
    return std::nullopt;
}

std::optional<uid_t> tcp_peer_owner(const boost::asio::ip::tcp::endpoint& ours,
                                    const boost::asio::ip::tcp::endpoint& peer) {
    // From the peer's side its own address is local and ours is remote.
    SocketEnd local = socket_end(peer);
    SocketEnd remote = socket_end(ours);
    bool v4 = peer.address().is_v4() || peer.address().to_v6().is_v4_mapped();
    // An IPv4 peer's socket was opened as an IPv4 socket, or as an IPv6 one speaking to a
    // mapped address.
    bool answered = true;
    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET && !v4) continue;
        bool asked = false;
        if (auto row = diag_socket_row(local, remote, family, asked)) return live_socket_owner(*row);
        answered = answered && asked;
    }
    if (answered) return std::nullopt;
    // Without sock_diag (a kernel built without it): the tables, listed whole.
    if (v4)
        if (auto owner = owner_in_file("/proc/net/tcp", local, remote)) return owner;
    return owner_in_file("/proc/net/tcp6", local, remote);
}

} // namespace quillmark::http
