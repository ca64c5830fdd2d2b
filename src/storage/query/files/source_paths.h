// Paths a caller hands to the index: lexical normalisation, the check that a path stays under
// the canonical project root, and the project-relative form stored for source files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// "." dropped, ".." removes the last component (nothing at the root or in an empty path); no
// file system access, no symbolic links followed.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// True when `path` begins with every component of `prefix`.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// The canonical absolute path of `path` (relative paths are taken from the root), which must
// exist and lie under the canonical root both before and after symbolic links are followed.
Result<std::string> project_relative_path(const std::filesystem::path& root, std::string_view path);

// `path` with the canonical root removed, its components joined with "/" (empty for the root).
Result<std::string> relative_source_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The root's canonical form; a failure is the store's `Io` error.
Result<std::filesystem::path> canonical_root(const std::filesystem::path& root);

// The InvalidSourcePath refusal "{path} escapes project root {root}".
base::Error escapes_root(std::string_view path, const std::filesystem::path& root);

} // namespace quillmark::storage::query
