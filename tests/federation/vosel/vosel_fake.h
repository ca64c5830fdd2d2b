// A fake `vosel` git API on 127.0.0.1 for the tests: answers GETs by path (query included)
// from a table, records the request targets, and stops when the object ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillmark::federation::testing {

// Serves canned HTTP answers from one background thread. The constructor binds and listens before
// it starts the thread, so url() works as soon as the object exists and early connections wait in
// the backlog. The thread takes one connection at a time, looks its target up in the table,
// replies and closes. The table does not change once the thread runs and is read without a lock,
// while the recorded targets are shared with the test and guarded by the mutex.
struct FakeAnswer {
    int status = 200;
    std::string body;
};

class FakeVosel {
public:
    explicit FakeVosel(std::map<std::string, FakeAnswer> answers) : m_answers(std::move(answers)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0) throw std::runtime_error("socket");
        // The port stays 0 from the zeroed struct, so the kernel picks a free one; getsockname
        // then reads it back into addr.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listener, 16) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(m_listener);
            throw std::runtime_error("bind");
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeVosel() {
        // The flag comes first, then the join, then the close, so the thread cannot poll a
        // descriptor that has already been closed.
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    FakeVosel(const FakeVosel&) = delete;
    FakeVosel& operator=(const FakeVosel&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<std::string> targets() {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_listener, POLLIN, 0};
            // The 50 ms limit makes the loop look at m_stop regularly; without it the destructor's
            // join could wait forever for a client.
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        std::string request;
        char buf[4096];
        // Reading stops at the blank line that ends the headers. A client that closes early or
        // stays silent for two seconds gets no reply, and its target is not recorded.
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            ssize_t n = ::read(client, buf, sizeof buf);
            if (n <= 0) return;
            request.append(buf, static_cast<size_t>(n));
        }
        // For "GET /health HTTP/1.1" start is 4 and the next space is at 11, which gives the seven
        // characters "/health".
        const auto start = request.find(' ') + 1;
        const std::string target = request.substr(start, request.find(' ', start) - start);
        {
            std::lock_guard lock(m_mutex);
            m_targets.push_back(target);
        }
        auto it = m_answers.find(target);
        FakeAnswer a = it == m_answers.end() ? FakeAnswer{404, "{}"} : it->second;
        const std::string response = "HTTP/1.1 " + std::to_string(a.status) +
                                     " X\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                     std::to_string(a.body.size()) + "\r\n\r\n" + a.body;
        (void)!::write(client, response.data(), response.size());
    }

    std::map<std::string, FakeAnswer> m_answers;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::thread m_thread;
};

} // namespace quillmark::federation::testing
