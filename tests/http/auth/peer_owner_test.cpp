// Finding the owner of a connection's far end in the kernel's socket tables: the rows as the
// kernel prints them on this (little-endian) machine, and a live loopback connection.
#include "http/auth/peer_owner.h"

#include <unistd.h>

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quillmark::http {
namespace {

namespace ip = boost::asio::ip;

SocketEnd end_of(const char* address, std::uint16_t port) { return socket_end({ip::make_address(address), port}); }

const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// A row: its two ends (hex as printed), state and uid.
std::string row(const std::string& local, const std::string& remote, const std::string& state, const std::string& uid) {
    return "   0: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000 " + uid +
           "        0 4242 1 0000000000000000 20 4 30 10 -1\n";
}

TEST(SocketOwnerInTable, FindsTheRowByBothEnds) {
    // 127.0.0.1:50000 -> 127.0.0.1:9400, as the peer's side lists it; 0xC350 = 50000, 0x24B8 = 9400.
    const SocketEnd peer = end_of("127.0.0.1", 50000);
    const SocketEnd server = end_of("127.0.0.1", 9400);
    struct Case {
        const char* label;
        std::string table;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"the peer's row", kHeading + row("0100007F:C350", "0100007F:24B8", "01", "1000"), 1000},
        {"the server's own row is the other way round",
         kHeading + row("0100007F:24B8", "0100007F:C350", "01", "0"), std::nullopt},
        {"both ends listed, the peer's found after the server's",
         kHeading + row("0100007F:24B8", "0100007F:C350", "01", "0") + row("0100007F:C350", "0100007F:24B8", "01", "65534"),
         65534},
        {"another client of the same server", kHeading + row("0100007F:C351", "0100007F:24B8", "01", "1000"), std::nullopt},
        {"the same port to another server port", kHeading + row("0100007F:C350", "0100007F:24B9", "01", "1000"),
         std::nullopt},
        {"a peer in TIME_WAIT has no owner", kHeading + row("0100007F:C350", "0100007F:24B8", "06", "0"), std::nullopt},
        {"an IPv6 socket speaking to a mapped address",
         kHeading + row("0000000000000000FFFF00000100007F:C350", "0000000000000000FFFF00000100007F:24B8", "01", "7"), 7},
        {"a row cut short", kHeading + "   0: 0100007F:C350 0100007F:24B8 01 00000000:00000000\n", std::nullopt},
        {"a uid that is not a number", kHeading + row("0100007F:C350", "0100007F:24B8", "01", "x"), std::nullopt},
        {"only the heading", kHeading, std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(socket_owner_in_table(c.table, peer, server), c.owner) << c.label;
}

TEST(SocketOwnerInTable, ReadsIpv6Rows) {
    // [::1]:50000 -> [::1]:9400.
    const std::string loopback = "00000000000000000000000001000000";
    const std::string table = kHeading + row(loopback + ":C350", loopback + ":24B8", "01", "1000");
    EXPECT_EQ(socket_owner_in_table(table, end_of("::1", 50000), end_of("::1", 9400)), 1000u);
    EXPECT_EQ(socket_owner_in_table(table, end_of("127.0.0.1", 50000), end_of("127.0.0.1", 9400)), std::nullopt);
}

TEST(TcpPeerOwner, ALoopbackClientOfThisProcessIsThisUser) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        boost::asio::io_context io;
        boost::system::error_code ec;
        ip::tcp::acceptor acceptor(io);
        ip::tcp::endpoint bind{ip::make_address(address), 0};
        acceptor.open(bind.protocol(), ec);
        if (!ec) acceptor.bind(bind, ec);
        if (ec) GTEST_SKIP() << "no " << address << " here: " << ec.message();
        acceptor.listen();
        ip::tcp::socket client(io);
        client.connect(acceptor.local_endpoint());
        ip::tcp::socket accepted = acceptor.accept();
        EXPECT_EQ(tcp_peer_owner(accepted.local_endpoint(), accepted.remote_endpoint()), ::geteuid());
        client.close();
    }
}

} // namespace
} // namespace quillmark::http
