// The cost of telling who is on the other end of a loopback connection, the check the read
// API makes of every connection when it asks for no credentials, with few and with many TCP
// sockets on the machine: the kernel asked for the one socket by its ends (what serve does),
// against /proc/net/tcp read and searched whole (what it did). The many are time-wait sockets
// left by connections this program opens and closes (each a row of the table, none a
// descriptor), topped up before each measurement since they last a minute.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "http/auth/peer_owner.h"

namespace {

namespace ip = boost::asio::ip;
using namespace quillmark;

std::size_t table_rows() {
    std::size_t rows = 0;
    std::ifstream in("/proc/net/tcp");
    for (std::string line; std::getline(in, line);) ++rows;
    return rows > 0 ? rows - 1 : 0;
}

// Opens and closes loopback connections, the client closing first, until the IPv4 table holds
// about `rows` rows; spread over listeners so that none runs out of client ports.
void fill_table(std::size_t rows) {
    std::vector<int> listeners;
    std::vector<sockaddr_in> addresses;
    for (int i = 0; i < 4; ++i) {
        int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 128) != 0 ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("listen");
        listeners.push_back(l);
        addresses.push_back(a);
    }
    for (std::size_t made = table_rows(), turn = 0; made < rows; ++made, ++turn) {
        const std::size_t which = turn % listeners.size();
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(c, reinterpret_cast<sockaddr*>(&addresses[which]), sizeof addresses[which]) != 0)
            throw std::runtime_error("connect");
        int s = ::accept4(listeners[which], nullptr, nullptr, SOCK_CLOEXEC);
        ::close(c); // the client closes first and keeps the time-wait row
        ::close(s);
    }
    for (int l : listeners) ::close(l);
}

struct LiveConnection {
    boost::asio::io_context io;
    ip::tcp::acceptor acceptor{io, {ip::make_address("127.0.0.1"), 0}};
    ip::tcp::socket client{io};
    std::optional<ip::tcp::socket> accepted;

    LiveConnection() {
        client.connect(acceptor.local_endpoint());
        accepted.emplace(acceptor.accept());
    }
};

void run(benchmark::State& state, bool by_ends) {
    fill_table(static_cast<std::size_t>(state.range(0)));
    LiveConnection connection;
    const ip::tcp::endpoint ours = connection.accepted->local_endpoint();
    const ip::tcp::endpoint peer = connection.accepted->remote_endpoint();
    const http::SocketEnd local = http::socket_end(peer);
    const http::SocketEnd remote = http::socket_end(ours);
    for (auto _ : state) {
        std::optional<uid_t> owner;
        if (by_ends) {
            owner = http::tcp_peer_owner(ours, peer);
        } else {
            std::ifstream in("/proc/net/tcp");
            std::stringstream text;
            text << in.rdbuf();
            owner = http::socket_owner_in_table(text.str(), local, remote);
        }
        if (owner != ::geteuid()) state.SkipWithError("the owner was not found");
        benchmark::DoNotOptimize(owner);
    }
    state.counters["rows"] = static_cast<double>(table_rows());
}

void BM_PeerOwnerBySocketEnds(benchmark::State& state) { run(state, true); }
void BM_PeerOwnerByWholeTable(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_PeerOwnerBySocketEnds)->Arg(50)->Arg(63000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeerOwnerByWholeTable)->Arg(50)->Arg(63000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
