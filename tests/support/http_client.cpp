// The raw loopback HTTP client of the tests.
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace quillmark::testing {
namespace {

std::string lowered(std::string text) {
    // Without the cast, a byte above 0x7F could reach std::tolower as a negative number, for which
    // its behaviour is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Blanks go from both ends, a carriage return only from the back; text made up of blanks alone
// comes back empty.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Waits for input until `until`; false at the deadline or on a poll failure.
bool readable(int fd, std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left already counts as the deadline.
    // A negative timeout would make poll wait forever, so it must not get that far.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

} // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
    // Only the wanted name is lowered here, because read_answer stores its keys lower-cased. Of
    // repeated headers the first one wins.
    std::string want = lowered(std::string(name));
    for (const auto& [key, value] : headers)
        if (key == want) return value;
    return std::nullopt;
}

HeldPort::HeldPort(std::uint16_t wanted) {
    fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr = loopback(wanted);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 1) != 0) {
        fd.reset();
        return;
    }
    // With `wanted` 0 the system picks the number during bind, so the real port has to be read
    // back from the socket.
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
}

HttpConnection::HttpConnection(std::uint16_t port) {
    // m_fd is set only after connect succeeds, so both early returns leave ok() false.
    base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return;
    sockaddr_in addr = loopback(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    m_fd = std::move(fd);
}

bool HttpConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE,
        // whose default action ends the test binary. A call may take only part of the bytes, so
        // the loop goes on with the rest.
        ssize_t put = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

// One wait and at most one recv, added to what m_pending already holds. False stands for the
// deadline, the end of the stream and an error alike.
bool HttpConnection::fill(std::chrono::steady_clock::time_point until) {
    if (!readable(m_fd.get(), until)) return false;
    char buffer[65536];
    ssize_t got = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    m_pending.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::optional<HttpAnswer> HttpConnection::read_answer(std::chrono::milliseconds deadline) {
    // One fixed point in time covers head and body together, so a server that trickles bytes
    // cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + deadline;
    std::size_t head_end;
    // The whole buffer is searched again after each read, since the blank line may arrive split,
    // "\r\n\r" in one read and "\n" in the next.
    while ((head_end = m_pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(until)) return std::nullopt;
    std::string head = m_pending.substr(0, head_end);
    // What stays in m_pending starts with the body and may run on into the next answer.
    m_pending.erase(0, head_end + 4);
    HttpAnswer answer;
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    std::size_t space = status_line.find(' ');
    if (space == std::string::npos) return std::nullopt;
    // For "HTTP/1.1 404 Not Found" the space is at index 8, and atoi reads from index 9 up to the
    // next blank, giving 404.
    answer.status = std::atoi(status_line.c_str() + space + 1);
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        std::size_t next = head.find("\r\n", at);
        // The last header line has no line break of its own, because the head was cut just before
        // it.
        if (next == std::string::npos) next = head.size();
        std::string line = head.substr(at, next - at);
        std::size_t colon = line.find(':');
        // The split is at the first colon, so a value may hold more of them. A line without a
        // colon is dropped.
        if (colon != std::string::npos) answer.headers.emplace_back(lowered(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
        at = next + 2;
    }
    // Without a Content-Length the body stays empty and the bytes after the head remain in
    // m_pending.
    std::size_t length = 0;
    if (auto declared = answer.header("content-length")) length = std::stoul(*declared);
    while (m_pending.size() < length)
        if (!fill(until)) return std::nullopt;
    answer.body = m_pending.substr(0, length);
    m_pending.erase(0, length);
    return answer;
}

namespace {

// What ends the connection within `deadline`: 0 for an orderly end, -1 for an error or a
// reset, 1 when it stays open.
int connection_end(int fd, std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (!readable(fd, until)) return 1;
        char buffer[4096];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // recv returns 0 only once the peer has ended its side and the bytes before that are read,
        // so pending data is discarded on the way here.
        if (got == 0) return 0;
        if (got < 0 && errno != EINTR) return -1;
    }
}

} // namespace

bool HttpConnection::closed_by_server(std::chrono::milliseconds deadline) {
    return connection_end(m_fd.get(), deadline) != 1;
}

bool HttpConnection::server_stopped_sending(std::chrono::milliseconds deadline) {
    // POLLRDHUP must be asked for, while poll reports POLLHUP and POLLERR unasked. Nothing is
    // consumed, so a read_answer afterwards still finds the bytes.
    pollfd p{m_fd.get(), POLLRDHUP, 0};
    return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool HttpConnection::ended_in_order(std::chrono::milliseconds deadline) {
    return connection_end(m_fd.get(), deadline) == 0;
}

std::string http_request(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         std::optional<std::string_view> body) {
    std::string out;
    out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    for (const auto& [name, value] : headers) out.append(name).append(": ").append(value).append("\r\n");
    // A body that is present but empty still announces "Content-Length: 0"; only a missing one
    // leaves the header out.
    if (body) out.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
    out.append("\r\n");
    if (body) out.append(*body);
    return out;
}

std::optional<HttpAnswer> http_exchange(std::uint16_t port, std::string_view method, std::string_view target,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::optional<std::string_view> body) {
    HttpConnection conn(port);
    if (!conn.ok() || !conn.send(http_request(method, target, headers, body))) return std::nullopt;
    return conn.read_answer();
}

} // namespace quillmark::testing
