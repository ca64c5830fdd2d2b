// Endpoint checks shared by the chat and embeddings providers.
#include "llm/remote/endpoint_url.h"

#include <fmt/format.h>

#include "base/url/url.h"

namespace quillmark::llm {

// Builds the URL to post to from an endpoint and a path, and judges whether the connection would
// expose a key or should bypass proxies. post_target joins, parses and checks the scheme in that
// order; the key check works on its own and gives false for text that does not parse.
bool key_would_travel_in_clear(const std::string& url) {
    auto parsed = base::parse_url(url);
    return parsed.ok() && parsed->scheme == "http" && !base::is_loopback_url(*parsed);
}

std::string endpoint_path_url(std::string_view endpoint_url, std::string_view path) {
    while (!endpoint_url.empty() && endpoint_url.back() == '/') endpoint_url.remove_suffix(1);
    return fmt::format("{}/{}", endpoint_url, path);
}

base::Result<PostTarget> post_target(std::string_view endpoint_url, std::string_view path) {
    auto url = base::parse_url(endpoint_path_url(endpoint_url, path));
    if (!url.ok()) return std::move(url).take_error().context("invalid request URL");
    if (url->scheme != "http" && url->scheme != "https")
        return base::Error(fmt::format("unsupported URL scheme {}", url->scheme));
    // Both members come from the same parsed URL, so the proxy decision matches the host actually
    // posted to.
    return PostTarget{.url = url->href(), .direct = base::is_loopback_url(*url)};
}

} // namespace quillmark::llm
