// From the bytes of a plugin.toml to a checked Manifest: UTF-8, decoding, then the value
// checks in their fixed order, the first failure winning.
#pragma once

#include <string_view>

#include "base/errors/result.h"
#include "plugin/manifest/manifest.h"
#include "plugin/manifest/manifest_error.h"

namespace quillmark::plugin::manifest {

inline constexpr std::size_t kMaxIntegrations = 64;

// The manifest, or a failure typed as ManifestError (find it with find<ManifestError>()).
base::Result<Manifest> parse_manifest(std::string_view bytes);

// `QKRN`, one or more groups of a hyphen and upper-case letters or digits, a closing hyphen.
bool is_rule_id_prefix(std::string_view prefix);

// Namespaces of the core's own findings, which no plug-in prefix may begin with.
bool in_reserved_namespace(std::string_view prefix);

} // namespace quillmark::plugin::manifest
