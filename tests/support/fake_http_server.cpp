// The scripted loopback HTTP server: one thread accepts connections and gives each a thread of
// its own, so a client's idle kept-alive connection never stalls the next client; a pipe
// wakes every thread when the server is stopped.
#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json/json.h"

namespace quillmark::testing {
namespace {

constexpr int kPollMs = 5000; // a client that stalls this long mid-request is dropped

std::string lower(std::string text) {
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 0x7F can give.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// send may take only part of the data, so the loop drops what was sent and goes on. MSG_NOSIGNAL
// turns a closed peer into a false return instead of a SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads more bytes into `buffer`; false at the end of the stream, on an error, a stall or a
// stop of the server.
bool read_more(int fd, int stop_fd, std::string& buffer) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // The stop pipe is checked before any read, so a stop wins even when request bytes are
    // waiting.
    if (::poll(p, 2, kPollMs) <= 0 || (p[1].revents & POLLIN) != 0) return false;
    char chunk[16384];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
}

// Splits the head into the request line and the headers.
void parse_head(std::string_view head, RecordedRequest& req) {
    size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
    req.method = std::string(line.substr(0, sp1));
    // For "GET /v1 HTTP/1.1" sp1 is 3 and sp2 is 7, so three characters from offset 4 give "/v1".
    // Without a second space the length stays huge and the rest of the line is taken.
    if (sp1 != std::string_view::npos) req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!rest.empty()) {
        size_t end = rest.find("\r\n");
        std::string_view h = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) continue;
        // Only the name is lower-cased, which lets header() compare exactly; the value keeps its
        // case.
        req.headers.emplace_back(lower(std::string(h.substr(0, colon))), std::string(trim(h.substr(colon + 1))));
    }
}

std::string reason_phrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

FakeHttpServer::FakeHttpServer(Handler handler) : m_handler(std::move(handler)) {
    // Held in a local until the setup has succeeded, so an early return closes the socket and
    // leaves ok() false.
    base::UniqueFd listen_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_fd) {
        ADD_FAILURE() << "fake HTTP server: socket failed";
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose; getsockname then writes the chosen port into addr, where
    // m_port is read from.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd.get(), 16) != 0 ||
        ::getsockname(listen_fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ADD_FAILURE() << "fake HTTP server: cannot listen on 127.0.0.1";
        return;
    }
    auto pipe = base::make_pipe();
    if (!pipe.ok()) {
        ADD_FAILURE() << "fake HTTP server: " << pipe.error().message();
        return;
    }
    m_port = ntohs(addr.sin_port);
    m_stop_read = std::move(pipe->read);
    m_stop_write = std::move(pipe->write);
    m_listen = std::move(listen_fd);
    // Started last, because serve() uses the descriptors set above without a lock.
    m_thread = std::thread([this] { serve(); });
}

// The byte is never read, so the pipe stays readable and one write wakes the accepting thread and
// every connection thread. Joining m_thread is enough: serve() joins the connection threads before
// it returns, so none outlives the members it uses. After a failed constructor both steps are
// skipped.
FakeHttpServer::~FakeHttpServer() {
    if (m_stop_write) {
        char byte = 'x';
        while (::write(m_stop_write.get(), &byte, 1) < 0 && errno == EINTR) {}
    }
    if (m_thread.joinable()) m_thread.join();
}

std::string FakeHttpServer::base_url() const { return fmt::format("http://127.0.0.1:{}", m_port); }

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can walk it while connection threads
    // append.
    return m_requests;
}

std::size_t FakeHttpServer::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

void FakeHttpServer::serve() noexcept {
    try {
        for (;;) {
            pollfd fds[2] = {{m_listen.get(), POLLIN, 0}, {m_stop_read.get(), POLLIN, 0}};
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            // The wait has no timeout; only a connection, the stop byte or a poll error ends it.
            if (n < 0 || (fds[1].revents & POLLIN) != 0) break;
            base::UniqueFd conn(::accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn) continue;
            {
                std::lock_guard lock(m_mutex);
                ++m_connections;
            }
            // The descriptor moves into the thread, which closes the connection when
            // handle_connection returns.
            m_connection_threads.emplace_back([this, fd = std::move(conn)]() mutable { handle_connection(std::move(fd)); });
        }
    } catch (...) {
        // A test helper thread never takes the binary down; the test sees the missing answer.
    }
    // Finished threads also stay in the list until here, and those still waiting for bytes return
    // on the same stop byte.
    for (auto& thread : m_connection_threads)
        if (thread.joinable()) thread.join();
}

void FakeHttpServer::handle_connection(base::UniqueFd conn) noexcept try {
    const int stop_fd = m_stop_read.get();
    std::string buffer;
    for (;;) {
        size_t head_end;
        // Searches before reading, since the buffer may already hold the next request from an
        // earlier read.
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(conn.get(), stop_fd, buffer)) return;
        RecordedRequest req;
        parse_head(std::string_view(buffer).substr(0, head_end), req);
        size_t body_len = 0;
        // No content-length means an empty body. A value that is not a number makes stoul throw,
        // which ends the connection without an answer.
        if (auto cl = req.header("content-length")) body_len = std::stoul(*cl);
        // A client that sends this header may hold back its body until the interim reply arrives,
        // so it has to go out before the body is awaited.
        if (auto expect = req.header("expect"); expect && lower(*expect) == "100-continue")
            if (!send_all(conn.get(), "HTTP/1.1 100 Continue\r\n\r\n")) return;
        // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes and a body of 20 make 74.
        const size_t total = head_end + 4 + body_len;
        while (buffer.size() < total)
            if (!read_more(conn.get(), stop_fd, buffer)) return;
        req.raw = buffer.substr(0, total);
        req.body = buffer.substr(head_end + 4, body_len);
        // Bytes past this request belong to the next one on the connection and stay in the buffer.
        buffer.erase(0, total);
        {
            // Recorded before the handler runs, so a request that gets no answer still shows up.
            // The lock is released first, which lets a handler call requests() without deadlock.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(req);
        }
        CannedReply reply;
        {
            // Handlers run one at a time across all connections, so a slow one delays the others'
            // answers.
            std::lock_guard lock(m_handler_mutex);
            reply = m_handler(req);
        }
        if (reply.shape == CannedReply::Shape::CloseSilently) return;
        std::string extra;
        for (const auto& [name, value] : reply.headers) extra += fmt::format("{}: {}\r\n", name, value);
        if (reply.shape == CannedReply::Shape::Unsized) {
            // With no length announced, closing the connection is what marks the body's end, so
            // this shape cannot go on to another request.
            send_all(conn.get(), fmt::format("HTTP/1.1 {} {}\r\ncontent-type: {}\r\nconnection: close\r\n{}\r\n{}",
                                             reply.status, reason_phrase(reply.status), reply.content_type, extra,
                                             reply.body));
            return;
        }
        // A content_length set by the test replaces the real size: 10 announced for a 4-byte body
        // leaves the client waiting for 6 more bytes.
        std::string out = fmt::format("HTTP/1.1 {} {}\r\ncontent-type: {}\r\ncontent-length: {}\r\n{}\r\n",
                                      reply.status, reason_phrase(reply.status), reply.content_type,
                                      reply.content_length.value_or(reply.body.size()), extra);
        if (reply.shape == CannedReply::Shape::Truncated) {
            // A 9-byte body is announced as 9 unless overridden, but only 4 bytes are sent before
            // the close.
            send_all(conn.get(), out + reply.body.substr(0, reply.body.size() / 2));
            return;
        }
        // A whole reply keeps the connection open, and the loop waits for the next request on it.
        if (!send_all(conn.get(), out + reply.body)) return;
    }
} catch (...) {
    // As in serve(): the test sees the missing answer.
}

std::string embeddings_reply_json(const std::vector<std::vector<float>>& vectors) {
    // Starts as an explicit array, so an empty `vectors` still gives a list.
    base::Json data = base::Json::array();
    for (size_t i = 0; i < vectors.size(); ++i)
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectors[i]}});
    return base::dump_compact(base::Json{{"object", "list"}, {"data", std::move(data)}, {"model", "fake"}});
}

} // namespace quillmark::testing
