// Finding the owner of a connection's far end in the kernel's socket tables: the rows as the
// kernel prints them on this (little-endian) machine, and a live loopback connection.
#include "http/auth/peer_owner.h"

#include "base/process/process.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"
#include "test_paths.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

namespace quillmark::http {
namespace {

namespace fs = std::filesystem;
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
        {"nor one closed and draining in FIN_WAIT2",
         kHeading + row("0100007F:C350", "0100007F:24B8", "05", "0"), std::nullopt},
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

// A table as the kernel printed it with the server at 127.0.0.1:9400: a peer that sent its
// request and closed at once, listed in FIN_WAIT2 as uid 0 with inode 0, has no owner, however
// the server's own row of that connection (uid 0 too) reads; nor has an ESTABLISHED row without
// an inode; a live row after a time-wait one of the same ends is the owner.
TEST(SocketOwnerInTable, OnlyALiveSocketHasAnOwner) {
    const std::string table = quillmark::testing::read_file(fs::path(QUILLMARK_FIXTURES_DIR) / "http" /
                                                            "proc_net_tcp_after_close.txt");
    const SocketEnd server = end_of("127.0.0.1", 9400);
    const std::pair<std::uint16_t, std::optional<uid_t>> cases[] = {
        {50000, std::nullopt}, {50001, 65534}, {50002, std::nullopt}, {50003, 1000}, {50004, std::nullopt}};
    for (const auto& [port, owner] : cases)
        EXPECT_EQ(socket_owner_in_table(table, end_of("127.0.0.1", port), server), owner) << port;
}

TEST(LiveSocketOwner, AsksForEstablishedAndAnInode) {
    EXPECT_EQ(live_socket_owner({0x01, 1000, 77}), 1000u);
    EXPECT_EQ(live_socket_owner({0x01, 1000, 0}), std::nullopt);
    for (unsigned state : {0x02u, 0x04u, 0x05u, 0x06u, 0x08u, 0x0Au})
        EXPECT_EQ(live_socket_owner({state, 0, 77}), std::nullopt) << state;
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

// A client of another user, run as nobody: it connects to `port` and either sends a line and
// closes at once, leaving the socket to the kernel, or holds the connection open until its
// standard input ends.
base::Child client_as_nobody(std::uint16_t port, bool close_at_once) {
    base::ProcessSpec spec("setpriv");
    for (const char* arg : {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", "/usr/bin/python3", "-c"}) spec.arg(arg);
    spec.arg("import socket, sys\n"
             "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
             "s.sendall(b'POST /api/tarnwick/taint-facts HTTP/1.1\\r\\n\\r\\n')\n"
             "if sys.argv[2] == 'close':\n    s.close()\nelse:\n    sys.stdin.read()\n");
    spec.arg(std::to_string(port)).arg(close_at_once ? "close" : "hold");
    spec.stdin_mode = base::Stdio::Pipe;
    spec.cwd = "/";
    auto child = base::spawn(spec);
    if (!child.ok()) throw std::runtime_error(child.error().message());
    return std::move(*child);
}

// The shape of the race another user won: its request sent and its socket closed before the
// server looked at the connection. Its socket is then nobody's, whoever the server runs as.
TEST(TcpPeerOwnerUnprivileged, APeerThatClosedAtOnceHasNoOwnerAndOneThatHoldsOnIsItsUser) {
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "needs setpriv and python3";
    boost::asio::io_context io;
    ip::tcp::acceptor acceptor(io, {ip::make_address("127.0.0.1"), 0});
    const std::uint16_t port = acceptor.local_endpoint().port();
    const uid_t nobody = 65534;

    base::Child closed = client_as_nobody(port, true);
    auto closed_status = closed.wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    ASSERT_TRUE(closed_status.ok() && closed_status->has_value() && (*closed_status)->success());
    ip::tcp::socket gone = acceptor.accept(); // taken only now, after the client has gone
    EXPECT_EQ(tcp_peer_owner(gone.local_endpoint(), gone.remote_endpoint()), std::nullopt);

    base::Child holding = client_as_nobody(port, false);
    ip::tcp::socket live = acceptor.accept();
    EXPECT_EQ(tcp_peer_owner(live.local_endpoint(), live.remote_endpoint()), nobody);
    holding.take_stdin().reset();
    auto held_status = holding.wait_for(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_TRUE(held_status.ok() && held_status->has_value());
}

} // namespace
} // namespace quillmark::http
