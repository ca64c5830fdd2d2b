// The core file entity's identity (its id and project-relative path), the content hash of a
// source file, the entity a host finding is stored on, and the commit stamps of entity records.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "analyze/plugins/plugin_batch.h"
#include "base/errors/result.h"
#include "plugin/records/host_finding.h"

namespace quillmark::analyze::plugins {

struct CoreFileIdentity {
    std::string entity_id;     // "core:file:{relative_path}"
    std::string relative_path; // the named components below the root, joined with "/"
};

// Both paths canonical. Fails with "source file {} is outside project root {}", "source file
// path is not project-relative: {}", "source file path must not resolve to the project root",
// "source file path component is not valid UTF-8: {}", or the entity-id refusal.
base::Result<CoreFileIdentity> core_file_entity_id(const std::filesystem::path& root,
                                                   const std::filesystem::path& path);

base::Error non_utf8_component_error(std::string_view component);
base::Error non_utf8_path_error(std::string_view path);

// Lower-case hex BLAKE3 of the file's bytes, read through the jail-rooted open under `root`;
// none when the file cannot be opened or read.
std::optional<std::string> file_content_hash(const std::filesystem::path& root, const std::filesystem::path& path);
// The same for bytes already read.
std::string content_hash_of(std::string_view bytes);
// The whole file read through the jail-rooted open; none on any failure.
std::optional<std::string> read_file_in_root(const std::filesystem::path& root, const std::filesystem::path& path);

// The core file entity of the finding's "anchor_file_path" when that path lies in the
// project, else `project_anchor_id`. Never fails.
std::string core_file_entity_for(const plugin::records::HostFinding& finding, const std::filesystem::path& project_root,
                                 std::string_view project_anchor_id);

// Sets both commit stamps when the analysed commit is known; leaves them otherwise.
void stamp_seen_commit(storage::writer::cmd::InsertEntity& record, const std::optional<std::string>& commit);

} // namespace quillmark::analyze::plugins
