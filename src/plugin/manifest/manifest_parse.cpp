// The value checks of a decoded manifest.
#include "plugin/manifest/manifest_parse.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/json.h"
#include "plugin/records/entity_id.h"
#include "plugin/wire/utf8_error.h"

namespace quillmark::plugin::manifest {
namespace {

// Takes the raw bytes of a manifest through a chain of checks and hands back a Manifest when none
// of them objects. parse_manifest drives the chain: encoding, decoding, number of integrations,
// plug-in data, ontology, memory figure, code paths. A check returns at its first failure and
// QM_TRY passes that upward, so the order of the calls decides which fault is reported when a
// manifest has several. The helpers share no state beyond the constant lists of reserved names.
constexpr std::string_view kReservedKinds[] = {"file", "subsystem", "guidance"};
constexpr std::string_view kReservedNamespaces[] = {"QKRN-INFRA-", "QKRN-FACT-"};

base::Error refuse(ManifestError error) { return base::Error::typed(std::move(error)); }

// Extensions are stricter than identifiers: lower-case letters and digits only.
bool is_extension(std::string_view text) {
    // The emptiness test has to come first because text[0] is read right after it. "py3" passes,
    // while "3py", "Py" and ".py" fail on their first character.
    if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Emptiness is refused explicitly because all_of is true for an empty range; without that, a
// doubled hyphen in a rule id prefix would pass.
bool upper_alnum(std::string_view group) {
    return !group.empty() &&
           std::all_of(group.begin(), group.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

base::Result<void> check_plugin(const PluginMeta& plugin) {
    if (plugin.name.empty()) return refuse(ManifestError::malformed("[plugin].name must not be empty"));
    if (plugin.plugin_id.empty()) return refuse(ManifestError::malformed("[plugin].plugin_id must not be empty"));
    if (!records::is_identifier(plugin.plugin_id)) return refuse(ManifestError::identifier_grammar("plugin_id", plugin.plugin_id));
    if (plugin.extensions.empty()) return refuse(ManifestError::malformed("[plugin].extensions must not be empty"));
    for (const std::string& extension : plugin.extensions)
        if (!is_extension(extension)) return refuse(ManifestError::identifier_grammar("extensions", extension));
    return base::ok();
}

base::Result<void> check_role_list(const Ontology& ontology, std::string_view path, const std::vector<std::string>& list) {
    for (const std::string& kind : list) {
        // Grammar goes before the lookup, so a badly formed kind is reported as such and not as
        // undeclared.
        if (!records::is_identifier(kind)) return refuse(ManifestError::identifier_grammar(std::string(path), kind));
        // The match is by exact text. An empty role list passes, and naming a kind twice is not
        // refused.
        if (std::find(ontology.entity_kinds.begin(), ontology.entity_kinds.end(), kind) == ontology.entity_kinds.end())
            return refuse(ManifestError::malformed(fmt::format("{} kind {} is not declared in ontology.entity_kinds", path,
                                                               base::debug_quote(kind))));
    }
    return base::ok();
}

base::Result<void> check_ontology(const Ontology& ontology) {
    if (ontology.entity_kinds.empty())
        return refuse(ManifestError::malformed("[ontology].entity_kinds must declare at least one kind"));
    for (const std::string& kind : ontology.entity_kinds) {
        if (!records::is_identifier(kind)) return refuse(ManifestError::identifier_grammar("entity_kinds", kind));
        if (std::find(std::begin(kReservedKinds), std::end(kReservedKinds), kind) != std::end(kReservedKinds))
            return refuse(ManifestError::reserved_kind(kind));
    }
    // The roles come after the loop above, so they are matched against kinds already known to be
    // well formed and unreserved. A role can therefore not name a reserved kind: the list it must
    // appear in has none.
    QM_TRY(check_role_list(ontology, "ontology.roles.file_scope", ontology.roles.file_scope));
    QM_TRY(check_role_list(ontology, "ontology.roles.callable", ontology.roles.callable));
    QM_TRY(check_role_list(ontology, "ontology.roles.syntax_degraded_module", ontology.roles.syntax_degraded_module));
    for (const std::string& kind : ontology.edge_kinds)
        if (!records::is_identifier(kind)) return refuse(ManifestError::identifier_grammar("edge_kinds", kind));
    if (!is_rule_id_prefix(ontology.rule_id_prefix))
        return refuse(ManifestError::identifier_grammar("rule_id_prefix", ontology.rule_id_prefix));
    // Comes after the shape check, which guarantees the closing hyphen that the reserved names
    // also carry. "QKRN-INFRA-" is refused here, while "QKRN-INFRAX-" is a different namespace and
    // passes.
    if (in_reserved_namespace(ontology.rule_id_prefix)) return refuse(ManifestError::rule_id_namespace(ontology.rule_id_prefix));
    return base::ok();
}

// Below the manifest's directory and nowhere else: the host reads these files, and a path that
// climbed out of the plug-in's own directory would make it read whatever it named.
bool is_code_path(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (;;) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        // A doubled or trailing slash yields an empty part, so "a//b" and "a/" are refused along
        // with the dot parts.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        if (part.find_first_of("*?") != std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

base::Result<void> check_code(const CodeManifest& code) {
    for (const std::string& path : code.files)
        if (!is_code_path(path))
            return refuse(ManifestError::malformed(
                fmt::format("[code].files entry {} must be a relative path below the manifest's directory, with "
                            "wildcards only in its last component",
                            base::debug_quote(path))));
    return base::ok();
}

} // namespace

bool is_rule_id_prefix(std::string_view prefix) {
    if (prefix.empty() || prefix.back() != '-') return false;
    // Without the closing hyphen, what remains is groups with hyphens between them. "QKRN-PY-"
    // becomes "QKRN-PY" and leaves "PY" to check; "QKRN-" becomes "QKRN", which has no hyphen and
    // so no group.
    prefix.remove_suffix(1);
    std::size_t hyphen = prefix.find('-');
    if (hyphen == std::string_view::npos || prefix.substr(0, hyphen) != "QKRN") return false;
    std::string_view rest = prefix.substr(hyphen + 1);
    for (;;) {
        std::size_t next = rest.find('-');
        // When no hyphen is left, substr takes the whole remainder, so the last group is tested
        // before the loop ends. "QKRN-A--" fails here on the empty group after "A".
        if (!upper_alnum(rest.substr(0, next))) return false;
        if (next == std::string_view::npos) return true;
        rest.remove_prefix(next + 1);
    }
}

bool in_reserved_namespace(std::string_view prefix) {
    // Beginning with a reserved namespace is enough: "QKRN-INFRA-PY-" would let a plug-in raise
    // findings that read as the host's own.
    return std::any_of(std::begin(kReservedNamespaces), std::end(kReservedNamespaces),
                       [&](std::string_view reserved) { return prefix.starts_with(reserved); });
}

base::Result<Manifest> parse_manifest(std::string_view bytes) {
    if (auto fault = wire::utf8_error_description(bytes))
        return refuse(ManifestError::malformed("manifest is not valid UTF-8: " + *fault));
    auto decoded = decode_manifest(bytes);
    // The decoder's error is reduced to its text and typed anew, so a caller finds a ManifestError
    // for decoding faults too.
    if (!decoded.ok()) return refuse(ManifestError::malformed(decoded.error().message()));
    Manifest manifest = std::move(decoded).value();
    // Exactly 64 entries pass; the 65th causes the refusal.
    if (manifest.integrations.size() > kMaxIntegrations)
        return refuse(ManifestError::malformed(
            fmt::format("[integrations] has {} entries; maximum is {}", manifest.integrations.size(), kMaxIntegrations)));
    QM_TRY(check_plugin(manifest.plugin));
    QM_TRY(check_ontology(manifest.ontology));
    if (manifest.capabilities.runtime.expected_max_rss_mb == 0)
        return refuse(ManifestError::malformed("[capabilities.runtime].expected_max_rss_mb must be > 0"));
    QM_TRY(check_code(manifest.code));
    return manifest;
}

} // namespace quillmark::plugin::manifest
