// Why a plug-in manifest was refused, led by the rule id of the refusal.
#pragma once

#include <string>

namespace quillmark::plugin::manifest {

struct ManifestError {
    enum class Kind { Malformed, IdentifierGrammar, ReservedKind, RuleIdNamespace, UnsupportedCapability };

    Kind kind = Kind::Malformed;
    std::string field; // IdentifierGrammar: the key name or path, printed plainly
    // Malformed: the message (printed plainly); IdentifierGrammar: the offending value;
    // ReservedKind: the kind; RuleIdNamespace: the prefix; UnsupportedCapability: the key name.
    std::string value;

    static ManifestError malformed(std::string message) { return {Kind::Malformed, {}, std::move(message)}; }
    static ManifestError identifier_grammar(std::string field, std::string value) {
        return {Kind::IdentifierGrammar, std::move(field), std::move(value)};
    }
    static ManifestError reserved_kind(std::string kind) { return {Kind::ReservedKind, {}, std::move(kind)}; }
    static ManifestError rule_id_namespace(std::string prefix) { return {Kind::RuleIdNamespace, {}, std::move(prefix)}; }
    static ManifestError unsupported_capability(std::string name) {
        return {Kind::UnsupportedCapability, {}, std::move(name)};
    }

    std::string message() const;
};

} // namespace quillmark::plugin::manifest
