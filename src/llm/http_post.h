// One HTTP POST over a fresh libcurl handle: no connection outlives the lookup, the time-out
// covers everything from connecting until the whole reply body has been read, only http and
// https are spoken, redirects are not followed (a redirect would carry the authorization header
// to another host) and the system's certificate store and proxy variables apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillmark::llm {

struct HttpPostRequest {
    std::string url;
    std::vector<std::string> headers; // "name: value" lines
    std::string body;
    std::uint64_t timeout_seconds = 0;
    bool direct = false; // never through a proxy (for loopback hosts, which no proxy can reach)
};

struct HttpReply {
    long status = 0;
    std::string body; // the raw bytes
};

// Replies longer than this are refused, so a misbehaving server cannot exhaust memory.
inline constexpr std::size_t kMaxReplyBytes = 256u * 1024 * 1024;

struct HttpPostFailure {
    enum class Stage {
        Client, // the handle could not be built
        Send,   // connecting, sending, waiting or reading the reply failed
    };
    Stage stage = Stage::Send;
    std::string text; // libcurl's description; never holds header values
    std::string message() const { return text; }
};

// The reply, whatever its status; a failure is a typed HttpPostFailure.
base::Result<HttpReply> http_post(const HttpPostRequest& request);

} // namespace quillmark::llm
