// A scripted HTTP/1.1 server on 127.0.0.1 for tests of the program's HTTP clients: it binds an
// ephemeral port, keeps every request byte for byte, and answers each one as the test's handler
// says, including short, malformed and failing answers. Stopped and joined when it goes away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/fd.h"

namespace quillmark::testing {

struct RecordedRequest {
    std::string raw; // the bytes read for this request: head and body
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased, in order
    std::string body;

    // The first header of that (lower-case) name.
    std::optional<std::string> header(const std::string& name) const;
};

struct CannedReply {
    enum class Shape {
        Whole,         // status line, headers, the whole body
        Truncated,     // announces the whole body's length, sends half of it, then closes
        CloseSilently, // closes the connection without answering
        Unsized,       // no content-length: the body runs until the connection closes
    };
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    Shape shape = Shape::Whole;
    std::vector<std::pair<std::string, std::string>> headers = {}; // sent after content-length, as given
    std::optional<std::size_t> content_length = std::nullopt;      // announced instead of the body's size
};

class FakeHttpServer {
public:
    using Handler = std::function<CannedReply(const RecordedRequest&)>;

    // Listens on 127.0.0.1 with a port the system picks; aborts the test binary's current test
    // with a fatal failure message when that is impossible (the caller checks `ok()`).
    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    bool ok() const { return m_listen.valid(); }
    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string base_url() const;
    std::vector<RecordedRequest> requests() const;
    // How many connections were accepted so far.
    std::size_t connections() const;

private:
    void serve() noexcept;
    void handle_connection(base::UniqueFd conn) noexcept;

    Handler m_handler;
    base::UniqueFd m_listen;
    base::UniqueFd m_stop_read;
    base::UniqueFd m_stop_write;
    std::uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    std::vector<RecordedRequest> m_requests;
    std::size_t m_connections = 0;
    std::mutex m_handler_mutex; // handlers are written for one request at a time
    std::vector<std::thread> m_connection_threads; // touched only by the accepting thread
    std::thread m_thread;
};

// The JSON reply of an OpenAI-compatible embeddings endpoint with one datum per vector, each
// carrying its position as `index`.
std::string embeddings_reply_json(const std::vector<std::vector<float>>& vectors);

} // namespace quillmark::testing
