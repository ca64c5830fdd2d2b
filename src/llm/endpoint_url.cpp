// Endpoint checks shared by the chat and embeddings providers.
#include "llm/endpoint_url.h"

#include <fmt/format.h>

#include "base/url.h"

namespace quillmark::llm {
namespace {

// Answers questions about an endpoint from its parsed URL: whether the host is loopback, whether a
// key would go out unencrypted, and which normalised URL to request. Every public function parses
// the text afresh, and only checked_request_url reports a parse error.
bool loopback_url(const base::Url& url) {
    return (url.scheme == "http" || url.scheme == "https") && url.host && base::loopback_host(*url.host);
}

} // namespace

bool loopback_endpoint(const std::string& url) {
    auto parsed = base::parse_url(url);
    return parsed.ok() && loopback_url(*parsed);
}

// Text that does not parse gives false, so false alone does not mean the URL is usable.
bool key_would_travel_in_clear(const std::string& url) {
    auto parsed = base::parse_url(url);
    return parsed.ok() && parsed->scheme == "http" && !loopback_url(*parsed);
}

base::Result<std::string> checked_request_url(const std::string& url_text) {
    auto url = base::parse_url(url_text);
    if (!url.ok()) return base::Error(fmt::format("invalid request URL: {}", url.error().message()));
    if (url->scheme != "http" && url->scheme != "https")
        return base::Error(fmt::format("unsupported URL scheme {}", url->scheme));
    return url->href();
}

} // namespace quillmark::llm
