// Display texts of manifest refusals; offending values are quoted, key paths are not.
#include "plugin/manifest/manifest_error.h"

#include <fmt/format.h>

#include "base/json/json.h"

namespace quillmark::plugin::manifest {

// Builds the line shown for a refused manifest by letting the kind pick a fixed rule id and
// sentence, which value completes, joined by field in the grammar case alone.
std::string ManifestError::message() const {
    switch (kind) {
    case Kind::Malformed: return fmt::format("QKRN-INFRA-MANIFEST-MALFORMED: {}", value);
    case Kind::IdentifierGrammar:
        return fmt::format("QKRN-INFRA-MANIFEST-MALFORMED: {} {} violates ADR-022 identifier grammar", field,
                           base::debug_quote(value));
    case Kind::ReservedKind:
        return fmt::format("QKRN-INFRA-MANIFEST-RESERVED-KIND: entity kind {} is reserved by the core (ADR-022)",
                           base::debug_quote(value));
    case Kind::RuleIdNamespace:
        return fmt::format("QKRN-INFRA-RULE-ID-NAMESPACE: rule_id_prefix {} is a core-reserved namespace (ADR-022)",
                           base::debug_quote(value));
    case Kind::UnsupportedCapability:
        return fmt::format("QKRN-INFRA-MANIFEST-UNSUPPORTED-CAPABILITY: capability {} is not supported in v0.1",
                           base::debug_quote(value));
    }
    // Every named kind returns above, so this empty text is left for a number outside the
    // enumeration. With no default case, a compiler can warn when a new kind has no text yet.
    return {};
}

} // namespace quillmark::plugin::manifest
