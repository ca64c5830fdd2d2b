// Checks made after the typed read of quillmark.yaml and at the HTTP read API's start.
#include "config/mcp_config/mcp_config_checks.h"

#include "base/text/unicode_trim.h"
#include "base/url/url.h"
#include "config/mcp_config/env_value.h"

namespace quillmark::config {
namespace {

using E = McpConfigError;

} // namespace

// A blank actor passes while the integration is off, so an unused section cannot fail the
// configuration.
base::Result<void> check_brindlet_actor(const BrindletConfig& brindlet) {
    if (brindlet.enabled && base::trim_unicode_whitespace(brindlet.actor).empty()) return mcp_config_error(E::InvalidBrindletActor{});
    return base::ok();
}

base::Result<void> validate_semantic_endpoint(const SemanticSearchConfig& semantic_search) {
    // The loopback rule belongs to local_openai alone; the address of another provider is not even
    // parsed here.
    if (!semantic_search.enabled || semantic_search.provider != SemanticProviderKind::LocalOpenai) return base::ok();
    const std::string& text = semantic_search.endpoint_url;
    auto url = base::parse_url(text);
    if (!url.ok()) {
        // The typed parse error is preferred for its bare description; when the error holds
        // another type, its general message is used instead.
        const base::UrlParseError* why = url.error().find<base::UrlParseError>();
        return mcp_config_error(E::InvalidSemanticEndpoint{
            .endpoint_url = text, .parse_error = why != nullptr ? why->description : url.error().message()});
    }
    if (base::is_loopback_url(*url)) return base::ok();
    return mcp_config_error(E::NonLoopbackSemanticEndpoint{.endpoint_url = text});
}

base::Result<void> check_http_bind(const HttpReadConfig& http) {
    // An absent bind passes, since there is no address to judge.
    if (http.enabled && !http.allow_non_loopback && http.bind && !http.bind->is_loopback())
        return mcp_config_error(E::NonLoopbackHttpBind{.bind = *http.bind});
    return base::ok();
}

base::Result<void> validate_http_auth_config(const HttpReadConfig& http) {
    if (!http.enabled) return base::ok();
    // A named identity variable settles the result by itself: the inbound token is then not looked
    // at, and a missing secret fails even on a loopback bind.
    if (http.identity_token_env) {
        if (!env_has_non_blank_value(*http.identity_token_env))
            return mcp_config_error(E::MissingHttpIdentitySecret{.token_env = *http.identity_token_env});
        return base::ok();
    }
    if (http.bind && !http.bind->is_loopback() && !env_has_non_blank_value(http.token_env))
        return mcp_config_error(E::NonLoopbackHttpNoAuth{.bind = *http.bind, .token_env = http.token_env});
    return base::ok();
}

} // namespace quillmark::config
