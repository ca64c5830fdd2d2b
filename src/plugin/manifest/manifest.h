// The plug-in manifest, `plugin.toml`, as a record tree: what the plug-in is, what its process
// needs at run time and the ontology that bounds every record it returns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/result.h"

namespace quillmark::plugin::manifest {

struct PluginMeta {
    std::string name;
    std::string plugin_id;
    std::string version;
    std::string protocol_version;
    std::string executable;
    std::string language;
    std::vector<std::string> extensions;
};

struct PyrightRuntime {
    std::string pin;
};

struct CapabilitiesRuntime {
    std::uint64_t expected_max_rss_mb = 0;
    std::uint64_t expected_entities_per_file = 0;
    bool tarnwick_aware = false;
    bool reads_outside_project_root = false;
    std::optional<PyrightRuntime> pyright;
};

struct Capabilities {
    CapabilitiesRuntime runtime;
};

enum class OntologyRole { FileScope, Callable, SyntaxDegradedModule };

struct OntologyRoles {
    std::vector<std::string> file_scope;
    std::vector<std::string> callable;
    std::vector<std::string> syntax_degraded_module;
};

struct Ontology {
    std::vector<std::string> entity_kinds;
    std::vector<std::string> edge_kinds;
    std::string rule_id_prefix;
    std::string ontology_version;
    OntologyRoles roles;

    // True when the chosen role list holds exactly `kind`.
    bool role_includes(OntologyRole role, std::string_view kind) const;
};

struct SignatureKindSchema {
    std::uint32_t v = 0;
    std::vector<std::string> fields;
};

struct SignatureManifest {
    std::uint32_t schema_version = 0;
    std::map<std::string, SignatureKindSchema> schemas;
};

// The files beside the manifest that hold the plug-in's code, as written: paths below the
// manifest's directory, whose last component may hold the wildcards `*` and `?`. What they hold enters the
// plug-in's fingerprint, so that an incremental run notices a plug-in whose code changed.
struct CodeManifest {
    std::vector<std::string> files;
};

// Integration name to its table of string values, both ordered by key.
using Integrations = std::map<std::string, std::map<std::string, std::string>>;

struct Manifest {
    PluginMeta plugin;
    Capabilities capabilities;
    Ontology ontology;
    Integrations integrations;
    std::optional<SignatureManifest> signature;
    CodeManifest code; // no files when the table is absent
};

// The shape of the file only: which keys exist, their types and defaults; unknown keys are
// refused inside the records and ignored at the top level. The error's message is the
// reader's text laid out with the fault's line and column.
base::Result<Manifest> decode_manifest(std::string_view text);

} // namespace quillmark::plugin::manifest
