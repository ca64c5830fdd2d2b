// A raw HTTP/1.1 client over a loopback socket for tests of the program's own server: sends
// exactly the bytes a test gives (chunked bodies, lying lengths, several requests on one
// connection) and reads answers with a deadline, so a hang fails one test.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files/fd.h"

namespace quillmark::testing {

struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
};

class HttpConnection {
public:
    static constexpr std::chrono::seconds kDeadline{20};

    // Connects to 127.0.0.1:port; ok() tells whether that worked.
    explicit HttpConnection(std::uint16_t port);
    bool ok() const { return m_fd.valid(); }

    bool send(std::string_view bytes);
    // The next answer (a 100 Continue counts as one); none when the connection ends first or
    // the deadline passes.
    std::optional<HttpAnswer> read_answer(std::chrono::milliseconds deadline = kDeadline);
    // Whether the server closes the connection within `deadline` (after any pending bytes).
    bool closed_by_server(std::chrono::milliseconds deadline = kDeadline);
    // Whether the server ends its side (or resets) within `deadline`; reads nothing.
    bool server_stopped_sending(std::chrono::milliseconds deadline = kDeadline);
    // As closed_by_server, but only an orderly end counts, not a reset.
    bool ended_in_order(std::chrono::milliseconds deadline = kDeadline);

private:
    bool fill(std::chrono::steady_clock::time_point until);
    base::UniqueFd m_fd;
    std::string m_pending;
};

// A listening socket on 127.0.0.1 held for a test, so a server under test finds the port in use.
// `port` 0 asks the system for one; `fd` is invalid when the port could not be taken.
struct HeldPort {
    explicit HeldPort(std::uint16_t wanted);
    base::UniqueFd fd;
    std::uint16_t port = 0;
};

// "METHOD target HTTP/1.1" with Host, the headers given, and Content-Length for a body.
std::string http_request(std::string_view method, std::string_view target,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         std::optional<std::string_view> body = std::nullopt);

// One request on a fresh connection.
std::optional<HttpAnswer> http_exchange(std::uint16_t port, std::string_view method, std::string_view target,
                                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                                        std::optional<std::string_view> body = std::nullopt);

} // namespace quillmark::testing
