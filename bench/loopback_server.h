// A plain TCP server on 127.0.0.1 for benchmarks that stand in for a peer: the system picks the
// port, every accepted connection is handed to the caller's function on a thread of its own, and
// everything is shut down and joined when the server goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace quillmark::bench {

// A listening socket on 127.0.0.1 at a port the system picks, stored in `port`; the socket is
// closed again when any step fails.
inline int listen_on_loopback(int backlog, std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

class LoopbackServer {
public:
    // `serve(fd, stopping)` owns the connection `fd` and should return once `stopping` is set.
    using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;

    explicit LoopbackServer(Serve serve) : m_serve(std::move(serve)) {
        m_listen = listen_on_loopback(64, m_port);
        m_accept = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        m_stop = true;
        ::shutdown(m_listen, SHUT_RDWR);
        m_accept.join();
        ::close(m_listen);
        std::lock_guard lock(m_mutex);
        for (auto& t : m_connections) t.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string base_url() const { return fmt::format("http://127.0.0.1:{}", m_port); }
    std::uint64_t connections() const { return m_count.load(); }

private:
    void accept_loop() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++m_count;
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([this, fd] {
                m_serve(fd, m_stop);
                ::close(fd);
            });
        }
    }

    Serve m_serve;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::uint64_t> m_count{0};
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
    std::thread m_accept;
};

} // namespace quillmark::bench
