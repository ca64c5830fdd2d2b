// Endpoint checks shared by the chat and embeddings providers.
#include "llm/endpoint_url.h"

#include <fmt/format.h>

#include "base/url.h"
#include "config/mcp_config_checks.h"

namespace quillmark::llm {

bool loopback_endpoint(const std::string& url) {
    config::SemanticSearchConfig local;
    local.enabled = true;
    local.provider = config::SemanticProviderKind::LocalOpenai;
    local.endpoint_url = url;
    return config::validate_semantic_endpoint(local).ok();
}

bool key_would_travel_in_clear(const std::string& url) {
    auto parsed = base::parse_url(url);
    return parsed.ok() && parsed->scheme == "http" && !loopback_endpoint(url);
}

base::Result<std::string> checked_request_url(const std::string& url_text) {
    auto url = base::parse_url(url_text);
    if (!url.ok()) return base::Error(fmt::format("invalid request URL: {}", url.error().message()));
    if (url->scheme != "http" && url->scheme != "https")
        return base::Error(fmt::format("unsupported URL scheme {}", url->scheme));
    return url->href();
}

} // namespace quillmark::llm
