// McpConfigError: the one error type of quillmark.yaml handling. Each variant has one fixed
// message; the variants that carry a diagnostic code print it first.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "base/errors/result.h"
#include "config/mcp_config/socket_address.h"

namespace quillmark::config {

inline constexpr std::string_view kCodeBrindletActorBlank = "QKRN-CONFIG-BRINDLET-ACTOR-BLANK";
inline constexpr std::string_view kCodeHttpNonLoopback = "QKRN-CONFIG-HTTP-NON-LOOPBACK";
inline constexpr std::string_view kCodeHttpNoAuth = "QKRN-CONFIG-HTTP-NO-AUTH";
inline constexpr std::string_view kCodeHttpIdentityMissing = "QKRN-CONFIG-HTTP-IDENTITY-MISSING";
inline constexpr std::string_view kCodeAmbiguousLlmKey = "QKRN-CONFIG-AMBIGUOUS-LLM-KEY";
inline constexpr std::string_view kCodeSemanticEndpointUrl = "QKRN-CONFIG-SEMANTIC-ENDPOINT-URL";
inline constexpr std::string_view kCodeSemanticNonLoopback = "QKRN-CONFIG-SEMANTIC-NON-LOOPBACK";

struct McpConfigError {
    struct Io {
        std::string path;   // as given, in its display form
        std::string source; // the operating system's error text
    };
    struct Yaml {
        std::string text;
    };
    struct MissingOpenRouterApiKey {
        std::string env_var;
    };
    struct InvalidBrindletActor {
        std::string code{kCodeBrindletActorBlank};
    };
    struct NonLoopbackHttpBind {
        std::string code{kCodeHttpNonLoopback};
        SocketAddress bind;
    };
    struct NonLoopbackHttpNoAuth {
        std::string code{kCodeHttpNoAuth};
        SocketAddress bind;
        std::string token_env;
    };
    struct MissingHttpIdentitySecret {
        std::string code{kCodeHttpIdentityMissing};
        std::string token_env;
    };
    struct AmbiguousLlmKey {
        std::string code{kCodeAmbiguousLlmKey};
    };
    struct InvalidLlmProvider {
        std::string provider;
    };
    struct InvalidSemanticProvider {
        std::string provider;
    };
    struct InvalidSemanticEndpoint {
        std::string code{kCodeSemanticEndpointUrl};
        std::string endpoint_url;
        std::string parse_error;
    };
    struct NonLoopbackSemanticEndpoint {
        std::string code{kCodeSemanticNonLoopback};
        std::string endpoint_url;
    };

    using Variant = std::variant<Io, Yaml, MissingOpenRouterApiKey, InvalidBrindletActor, NonLoopbackHttpBind,
                                 NonLoopbackHttpNoAuth, MissingHttpIdentitySecret, AmbiguousLlmKey, InvalidLlmProvider,
                                 InvalidSemanticProvider, InvalidSemanticEndpoint, NonLoopbackSemanticEndpoint>;
    Variant value;

    std::string message() const;
    // The diagnostic code, or the empty text for the variants without one.
    std::string_view code() const;

    template <class V>
    const V* get() const {
        return std::get_if<V>(&value);
    }
};

// The error as a typed base::Error.
base::Error mcp_config_error(McpConfigError::Variant value);

// Io for `path`, shown as base::display_path gives it, failing with `source`.
base::Error mcp_config_io_error(const std::filesystem::path& path, std::string source);

} // namespace quillmark::config
