// Display texts of host errors.
#include "plugin/host/host_error.h"

#include <fmt/format.h>

namespace quillmark::plugin::host {
namespace {

// The visitor behind HostError::message(). std::visit must be able to call it for every
// alternative of HostError::Variant, so a type added there needs an overload here or an implicit
// conversion to one of these parameters.
struct Text {
    std::string operator()(const wire::TransportError& e) const { return "transport: " + e.message(); }
    std::string operator()(const ProtocolFailure& e) const {
        // Only code and message are shown, so protocol_error(-32602, "bad") reads "protocol error:
        // code=-32602, message=bad".
        return fmt::format("protocol error: code={}, message={}", e.code, e.message);
    }
    std::string operator()(const manifest::ManifestError& e) const {
        return "manifest validation at handshake: " + e.message();
    }
    // The text is fixed; would_reach and cap stay readable through get_if<EntityCapExceeded>().
    std::string operator()(const EntityCapExceeded&) const { return "entity cap exceeded"; }
    std::string operator()(const PathEscapeBreakerTripped&) const { return "path-escape breaker tripped; plugin killed"; }
    std::string operator()(const JsonFailure& e) const { return "json: " + e.text; }
    std::string operator()(const IoFailure& e) const { return "io: " + e.text; }
    // required text
    std::string operator()(const SpawnFailure& e) const { return "plugin spawn failed: " + e.text; }
    std::string operator()(const records::EntityIdError& e) const { return "entity id error: " + e.message(); }
};

} // namespace

std::string HostError::message() const { return std::visit(Text{}, m_variant); }

} // namespace quillmark::plugin::host
