// What every HTTP provider decides about its endpoint before a key or a body leaves the
// process: whether the URL is one it may post to, whether the host is this machine (no proxy
// then), and whether a key would cross the network in clear.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::llm {

inline constexpr std::string_view kKeyInClearMessage =
    "an API key is only sent over https, or over http to localhost or a loopback address";

// Plain http to a host that is neither localhost nor a loopback address.
bool key_would_travel_in_clear(const std::string& url);

// The endpoint without its trailing slashes, followed by "/" and `path`.
std::string endpoint_path_url(std::string_view endpoint_url, std::string_view path);

struct PostTarget {
    std::string url; // normalised
    bool direct = false; // on localhost or a loopback address: no proxy can reach it, nor should see it
};

// Where to post `path` under the endpoint, or the reason it cannot be used: "invalid request
// URL" over the typed UrlParseError, or "unsupported URL scheme ...". The URL is checked here rather than by libcurl,
// which would guess a scheme for "host:port/path"; its text is kept out of the message since it
// may hold credentials.
base::Result<PostTarget> post_target(std::string_view endpoint_url, std::string_view path);

} // namespace quillmark::llm
