// plugin.toml as record tables for the TOML decoder.
#include "plugin/manifest/manifest.h"

#include <algorithm>

#include "plugin/manifest/toml_decode.h"

namespace quillmark::plugin::manifest {
namespace {


// A field of a manifest record: required in both forms or in neither.
TomlField field(std::string_view key, bool required, std::function<base::Result<void>(const toml::node&)> decode) {
    return TomlField{key, required, required, std::move(decode)};
}

// Adapts a decoder of T to a member of type std::optional<T>. Once it runs, the result is a filled
// optional or the decoder's error; an absent key is represented by the member's own empty default.
template <class T, class F>
auto optional_record(F decode_record) {
    return [decode_record](const toml::node& node) -> base::Result<std::optional<T>> {
        return std::optional<T>{QM_TRY(decode_record(node))};
    };
}

// The pattern of the record decoders here: the field table ties each key to a member of the local
// `out`, decode_toml_record() fills them through it, and `out` is returned only on success. The
// table refers to `out`, so it must not outlive it. The pin is required once a pyright table is
// present.
base::Result<PyrightRuntime> decode_pyright(const toml::node& node) {
    PyrightRuntime out;
    const TomlField fields[] = {field("pin", true, store(out.pin, manifest::toml_string))};
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"PyrightRuntime", true, fields}));
    return out;
}

// The four plain keys are required, so the zero and false defaults in the struct do not stand in
// for a missing key. A true reads_outside_project_root decodes normally; PluginHost::initialize()
// is what refuses it.
base::Result<CapabilitiesRuntime> decode_runtime(const toml::node& node) {
    CapabilitiesRuntime out;
    const TomlField fields[] = {
        field("expected_max_rss_mb", true, store(out.expected_max_rss_mb, manifest::toml_u64)),
        field("expected_entities_per_file", true, store(out.expected_entities_per_file, manifest::toml_u64)),
        field("tarnwick_aware", true, store(out.tarnwick_aware, manifest::toml_bool)),
        field("reads_outside_project_root", true, store(out.reads_outside_project_root, manifest::toml_bool)),
        field("pyright", false, store(out.pyright, optional_record<PyrightRuntime>(decode_pyright))),
    };
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"CapabilitiesRuntime", true, fields}));
    return out;
}

base::Result<Capabilities> decode_capabilities(const toml::node& node) {
    Capabilities out;
    const TomlField fields[] = {field("runtime", true, store(out.runtime, decode_runtime))};
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"Capabilities", true, fields}));
    return out;
}

// Only presence and type are settled here. Whether `executable` is a bare name equal to the
// discovered file's basename is checked when the plug-in is spawned.
base::Result<PluginMeta> decode_plugin_meta(const toml::node& node) {
    PluginMeta out;
    const TomlField fields[] = {
        field("name", true, store(out.name, manifest::toml_string)),
        field("plugin_id", true, store(out.plugin_id, manifest::toml_string)),
        field("version", true, store(out.version, manifest::toml_string)),
        field("protocol_version", true, store(out.protocol_version, manifest::toml_string)),
        field("executable", true, store(out.executable, manifest::toml_string)),
        field("language", true, store(out.language, manifest::toml_string)),
        field("extensions", true, store(out.extensions, manifest::toml_string_list)),
    };
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"PluginMeta", true, fields}));
    return out;
}

// Each role may be left out. Its list is then empty, and role_includes() answers false for every
// kind.
base::Result<OntologyRoles> decode_roles(const toml::node& node) {
    OntologyRoles out;
    const TomlField fields[] = {
        field("file_scope", false, store(out.file_scope, manifest::toml_string_list)),
        field("callable", false, store(out.callable, manifest::toml_string_list)),
        field("syntax_degraded_module", false, store(out.syntax_degraded_module, manifest::toml_string_list)),
    };
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"OntologyRoles", true, fields}));
    return out;
}

// Without edge_kinds or roles the members keep their empty defaults, so a missing list and an
// empty one look the same to later code.
base::Result<Ontology> decode_ontology(const toml::node& node) {
    Ontology out;
    const TomlField fields[] = {
        field("entity_kinds", true, store(out.entity_kinds, manifest::toml_string_list)),
        field("edge_kinds", false, store(out.edge_kinds, manifest::toml_string_list)),
        field("rule_id_prefix", true, store(out.rule_id_prefix, manifest::toml_string)),
        field("ontology_version", true, store(out.ontology_version, manifest::toml_string)),
        field("roles", false, store(out.roles, decode_roles)),
    };
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"Ontology", true, fields}));
    return out;
}

// The version `v` must be given even when a kind lists no fields.
base::Result<SignatureKindSchema> decode_schema(const toml::node& node) {
    SignatureKindSchema out;
    const TomlField fields[] = {
        field("v", true, store(out.v, manifest::toml_u32)),
        field("fields", false, store(out.fields, manifest::toml_string_list)),
    };
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"SignatureKindSchema", true, fields}));
    return out;
}

base::Result<SignatureManifest> decode_signature(const toml::node& node) {
    SignatureManifest out;
    // toml_map() needs the decoder for its values as a second argument, while a field's decoder
    // takes the node alone; the lambda closes that gap.
    auto schemas = [](const toml::node& n) { return manifest::toml_map<SignatureKindSchema>(n, decode_schema); };
    const TomlField fields[] = {
        field("schema_version", true, store(out.schema_version, manifest::toml_u32)),
        field("schemas", false, store(out.schemas, schemas)),
    };
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"SignatureManifest", true, fields}));
    return out;
}

// Two nested maps with free keys at both levels: a table [integrations.alpha] holding mode =
// "fast" becomes out["alpha"]["mode"] == "fast". Innermost values go through toml_string, so a
// number there is an error, not converted to text.
base::Result<Integrations> decode_integrations(const toml::node& node) {
    auto entry = [](const toml::node& n) { return manifest::toml_map<std::string>(n, manifest::toml_string); };
    return manifest::toml_map<std::map<std::string, std::string>>(node, entry);
}

// The patterns are kept as written; no wildcard is expanded and no file is looked up here.
base::Result<CodeManifest> decode_code(const toml::node& node) {
    CodeManifest out;
    const TomlField fields[] = {field("files", false, store(out.files, manifest::toml_string_list))};
    QM_TRY(manifest::decode_toml_record(node, TomlRecord{"CodeManifest", true, fields}));
    return out;
}

// Three tables are required. Of the optional ones, only `signature` keeps absence apart from
// emptiness, because it is a std::optional; `integrations` and `code` are simply empty when
// missing.
base::Result<Manifest> decode_root(const toml::table& root) {
    Manifest out;
    const TomlField fields[] = {
        field("plugin", true, store(out.plugin, decode_plugin_meta)),
        field("capabilities", true, store(out.capabilities, decode_capabilities)),
        field("ontology", true, store(out.ontology, decode_ontology)),
        field("integrations", false, store(out.integrations, decode_integrations)),
        field("signature", false, store(out.signature, optional_record<SignatureManifest>(decode_signature))),
        field("code", false, store(out.code, decode_code)),
    };
    // Keys of the top level that the manifest does not name are skipped, whatever they hold.
    QM_TRY(manifest::decode_toml_record(root, TomlRecord{"Manifest", false, fields}, true));
    return out;
}

} // namespace

// Picks the list for the role, then looks for an exact, case-sensitive match: with callable =
// ["function"], "function" is found and "Function" or "func" is not.
bool Ontology::role_includes(OntologyRole role, std::string_view kind) const {
    // The last branch takes every role other than the first two, so a new OntologyRole value would
    // silently read syntax_degraded_module until it gets a branch of its own.
    const std::vector<std::string>& list = role == OntologyRole::FileScope ? roles.file_scope
                                           : role == OntologyRole::Callable ? roles.callable
                                                                            : roles.syntax_degraded_module;
    return std::find(list.begin(), list.end(), kind) != list.end();
}

// Two stages can fail. An error from parse_toml() is returned as it comes, since no table exists
// to decode; after that the tree is turned into records.
base::Result<Manifest> decode_manifest(std::string_view text) {
    toml::table root = QM_TRY(manifest::parse_toml(text));
    auto manifest = decode_root(root);
    // Decoding sees only nodes, so the source text is handed over here, where it is still at hand,
    // to lay out the message around the fault.
    if (!manifest.ok()) return manifest::rendered(text, manifest.error());
    return manifest;
}

} // namespace quillmark::plugin::manifest
