// HTTP exchanges with the sibling tools over libcurl: http and https only, no redirect followed
// (a 3xx comes back as its status, so an authorization header never reaches another host),
// loopback hosts reached without a proxy, one total deadline per exchange, replies read up to
// 32 MiB. A Session keeps its easy handles, and with them their kept-alive connections, for
// the next exchange; a handle that failed is dropped with its connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::federation::http {

inline constexpr std::size_t kMaxReplyBytes = 32u * 1024 * 1024;

struct Header {
    std::string name;
    std::string value;
};

struct Reply {
    long status = 0;
    std::string body; // the raw bytes
};

// Why an exchange failed, in libcurl's words or ours; never holds a header value.
struct ExchangeFailure {
    std::string text;
    std::string message() const { return text; }
};

class Session {
public:
    // `timeout` bounds each exchange from connecting until the whole reply has been read;
    // `headers` go with every exchange; `direct` bypasses any proxy. Refuses a header that is
    // not legal, naming only the header.
    static base::Result<std::unique_ptr<Session>> create(std::chrono::milliseconds timeout, std::vector<Header> headers,
                                                         bool direct);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Safe to call from several threads at once; each exchange takes a handle of its own.
    base::Result<Reply> get(const std::string& url) const;
    // The body goes with "content-type: application/json".
    base::Result<Reply> post_json(const std::string& url, std::string_view body) const;

private:
    struct Pool;
    struct HeaderList;
    Session(std::chrono::milliseconds timeout, bool direct);
    base::Result<Reply> exchange(const std::string& url, const std::string_view* body) const;
    std::chrono::milliseconds m_timeout;
    bool m_direct;
    std::unique_ptr<Pool> m_pool;
    std::unique_ptr<HeaderList> m_get_headers;
    std::unique_ptr<HeaderList> m_post_headers;
};

// One GET on a handle of its own, no extra headers.
base::Result<Reply> get_once(const std::string& url, std::chrono::milliseconds timeout);

} // namespace quillmark::federation::http
