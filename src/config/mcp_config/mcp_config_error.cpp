// The fixed messages of McpConfigError.
#include "config/mcp_config/mcp_config_error.h"

#include <fmt/format.h>

#include "base/text/path_display.h"

namespace quillmark::config {
namespace {

// Turns configuration failures into message text, codes and base::Error values. A failure is a
// variant with a struct for each case, and std::visit runs the code for the case it holds. This
// helper merges several lambdas into one callable by inheriting from them and exposing their call
// operators, so overload resolution picks the message that fits. The factory functions at the end
// wrap a case in a base::Error, which the configuration checks return as their failed result.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
// Lets the compiler work out the base classes from the lambdas given in braces, whose types cannot
// be written by hand.
template <class... F>
Overload(F...) -> Overload<F...>;

} // namespace

std::string McpConfigError::message() const {
    using E = McpConfigError;
    // There is no catch-all lambda, so a case that none of these accepts stops the build instead
    // of giving an empty message.
    return std::visit(
        Overload{
            [](const E::Io& e) { return fmt::format("read MCP config {}: {}", e.path, e.source); },
            [](const E::Yaml& e) { return fmt::format("invalid MCP config: {}", e.text); },
            [](const E::MissingOpenRouterApiKey& e) {
                // Prints the name of the variable, not a value read from it.
                return fmt::format("live OpenRouter provider selected but API key env var {} is missing", e.env_var);
            },
            [](const E::InvalidBrindletActor& e) {
                return fmt::format("{}: integrations.brindlet.actor must not be blank when Brindlet is enabled", e.code);
            },
            [](const E::NonLoopbackHttpBind& e) {
                return fmt::format(
                    "{}: serve.http.bind {} exposes the unauthenticated non-loopback Quillmark HTTP read API; bind to "
                    "loopback (127.0.0.1 or ::1) or set serve.http.allow_non_loopback: true only on a trusted network",
                    e.code, e.bind.to_string());
            },
            [](const E::NonLoopbackHttpNoAuth& e) {
                // The variable's name is passed twice because each `{}` takes the next argument in
                // order; the "$" before it is plain text.
                return fmt::format(
                    "{}: serve.http.bind {} is non-loopback and serve.http.allow_non_loopback is true, but the inbound "
                    "auth env var ${} is unset; refusing to start an unauthenticated HTTP read API on a routable "
                    "interface. Set ${} to a non-empty bearer token, or bind to loopback.",
                    e.code, e.bind.to_string(), e.token_env, e.token_env);
            },
            [](const E::MissingHttpIdentitySecret& e) {
                // Raised as well for a variable that is set but blank or not valid UTF-8, since
                // validate_http_auth_config asks env_has_non_blank_value.
                return fmt::format(
                    "{}: serve.http.identity_token_env names ${}, but that env var is unset; refusing to start an HTTP "
                    "read API with incomplete Kest component identity configuration.",
                    e.code, e.token_env);
            },
            [](const E::AmbiguousLlmKey& e) {
                return fmt::format(
                    "{}: quillmark.yaml contains both `llm` and `llm_policy` top-level keys; `llm_policy` is only "
                    "another spelling of `llm` when the file is read, so one of the two sections would be silently "
                    "dropped. Pick one and remove the other.",
                    e.code);
            },
            [](const E::InvalidLlmProvider& e) {
                // The accepted spellings are written out by hand here and in the semantic provider
                // message below, so a change to the accepted names has to be repeated in these
                // texts.
                return fmt::format(
                    "unknown LLM provider {}; expected one of: openrouter, openrouter_api, codex_cli, codex_sidecar, "
                    "claude_cli, claude_sidecar",
                    e.provider);
            },
            [](const E::InvalidSemanticProvider& e) {
                return fmt::format(
                    "unknown semantic search provider {}; expected one of: api, openai, openai_api, local_openai, local, "
                    "openai_local",
                    e.provider);
            },
            [](const E::InvalidSemanticEndpoint& e) {
                return fmt::format("{}: semantic_search.endpoint_url {} is not a valid URL: {}", e.code, e.endpoint_url,
                                   e.parse_error);
            },
            [](const E::NonLoopbackSemanticEndpoint& e) {
                return fmt::format(
                    "{}: semantic_search.provider=local_openai requires semantic_search.endpoint_url to be http(s) on "
                    "localhost or a loopback IP; got {}",
                    e.code, e.endpoint_url);
            },
        },
        value);
}

std::string_view McpConfigError::code() const {
    // The return type is spelled out because `return {}` gives the compiler nothing to deduce it
    // from.
    return std::visit(
        [](const auto& e) -> std::string_view {
            // Decided at compile time for each case: one without a `code` member takes the other
            // branch and gives an empty view, where a plain `e.code` would not compile.
            if constexpr (requires { e.code; }) return e.code;
            else return {};
        },
        value);
}

// Taking the variant lets a caller pass a case directly, as in
// `mcp_config_error(E::InvalidBrindletActor{})`, and have it converted on the way in.
base::Error mcp_config_error(McpConfigError::Variant value) {
    return base::Error::typed(McpConfigError{std::move(value)});
}

// The path is turned into display text at this point, so message() can print it as it is and the
// error keeps no path object.
base::Error mcp_config_io_error(const std::filesystem::path& path, std::string source) {
    return mcp_config_error(McpConfigError::Io{base::display_path(path), std::move(source)});
}

} // namespace quillmark::config
