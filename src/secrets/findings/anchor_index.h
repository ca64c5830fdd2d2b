// Where secret findings attach: the run's index from a file's canonical path to the entity its
// findings hang on, the content hash of a file that needs an anchor of its own, and the stable
// id of a secret finding.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "secrets/scan/scan_paths.h"
#include "storage/records.h"

namespace quillmark::secrets {

using AnchorIndex = PathMap<std::string>;

// For every entity with a source path, in order: a `module` entity takes the path's entry (the
// last module wins); any other entity takes it only when the path has none yet.
void build_anchor_index(AnchorIndex& index, std::span<const storage::EntityRecord> entities);
// The same for entities whose source paths are canonical already (those the plug-in host
// accepted): each path is its own key, not resolved again.
void build_canonical_anchor_index(AnchorIndex& index, std::span<const storage::EntityRecord> entities);

// "core:finding:secret:" and the BLAKE3 hex of anchor id, NUL, rule id, NUL, fingerprint. It
// depends on nothing of the run, so a finding raised again keeps its id.
std::string finding_id(std::string_view anchor_id, std::string_view rule_id, std::string_view fingerprint);

// The BLAKE3 hex of the whole file; nothing, after a warning, when it cannot be read.
std::optional<std::string> file_content_hash(const std::filesystem::path& path);

} // namespace quillmark::secrets
