// HostError: the one failure type of every plug-in host operation, carried inside a
// base::Error (find it with `error().find<HostError>()`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "plugin/manifest/manifest_error.h"
#include "plugin/records/entity_id.h"
#include "plugin/wire/jsonrpc.h"
#include "plugin/wire/transport_error.h"

namespace quillmark::plugin::host {

// The plug-in's error object as decoded (texts already bounded), or the host's own refusal of
// a response (-32600, -32602) without data.
using ProtocolFailure = wire::RpcError;
struct EntityCapExceeded {
    std::uint64_t would_reach = 0;
    std::uint64_t cap = 0;
};
struct PathEscapeBreakerTripped {};
struct JsonFailure {
    std::string text;
};
struct IoFailure {
    std::string text;
};
struct SpawnFailure {
    std::string text;
};

class HostError {
public:
    using Variant = std::variant<wire::TransportError, ProtocolFailure, manifest::ManifestError, EntityCapExceeded,
                                 PathEscapeBreakerTripped, JsonFailure, IoFailure, SpawnFailure, records::EntityIdError>;

    HostError(Variant variant) : m_variant(std::move(variant)) {}

    const Variant& variant() const { return m_variant; }
    template <class V>
    const V* get_if() const { return std::get_if<V>(&m_variant); }

    // "transport: {}", "protocol error: code={}, message={}", "manifest validation at
    // handshake: {}", "entity cap exceeded", "path-escape breaker tripped; plugin killed",
    // "json: {}", "io: {}", "plugin spawn failed: {}", "entity id error: {}".
    std::string message() const;

private:
    Variant m_variant;
};

inline base::Error host_error(HostError::Variant variant) { return base::Error::typed(HostError(std::move(variant))); }
inline base::Error protocol_error(std::int64_t code, std::string message) {
    return host_error(ProtocolFailure{code, std::move(message), std::nullopt});
}

} // namespace quillmark::plugin::host
