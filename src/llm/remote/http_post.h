// One HTTP POST over a fresh libcurl handle: no connection outlives the lookup, the time-out
// covers everything from connecting until the whole reply body has been read, only http and
// https are spoken, redirects are not followed (a redirect would carry the authorization header
// to another host, or onto plain http) and the system's certificate store and proxy variables
// apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::llm {

struct HttpHeader {
    std::string name;
    std::string value; // sent even when empty
};

// Replies longer than this are refused, so a misbehaving server cannot exhaust memory.
inline constexpr std::size_t kMaxReplyBytes = 256u * 1024 * 1024;

struct HttpPostRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;
    std::uint64_t timeout_seconds = 0;
    bool direct = false; // never through a proxy (for loopback hosts, which no proxy can reach)
    std::size_t max_reply_bytes = kMaxReplyBytes;
    std::stop_token stop; // a stop request aborts the exchange
};

struct HttpReply {
    long status = 0;
    std::string body; // the raw bytes
    std::optional<std::string> retry_after; // the retry-after field value, without surrounding white space
};

struct HttpPostFailure {
    enum class Stage {
        Client,    // the handle could not be built
        Send,      // a header value was not legal, or connecting, sending, waiting or reading failed
        Cancelled, // the caller asked the exchange to stop
    };
    Stage stage = Stage::Send;
    std::string text; // libcurl's description; never holds header values
    std::string message() const { return text; }
};

// The reply, whatever its status; a failure is a typed HttpPostFailure.
base::Result<HttpReply> http_post(const HttpPostRequest& request);

// Whether trying again may help after http_post failed: not when the client itself could not
// be built.
bool post_failure_retryable(const base::Error& error);

} // namespace quillmark::llm
