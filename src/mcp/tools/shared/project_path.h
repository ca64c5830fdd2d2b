// Turning a source path as stored (relative to the project, or absolute) into the clean
// project-relative form the tracker keys its files by. Only the project root is resolved on
// disk; the path itself is judged by its text, so a link cannot carry it out of the project.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace quillmark::mcp {

// The path's names below the canonical project root joined with "/", or one of the texts
// "canonicalize project root: {}", "{} escapes project root {}", "{} is not a clean
// project-relative path", "{} is not valid UTF-8", "{} does not name a file path".
base::Result<std::string> normalize_project_relative_path(const std::filesystem::path& project_root,
                                                          std::string_view path);

// Resolves "." and ".." by text alone: a leading root is kept, ".." drops the last name kept
// (and does nothing at the root or with nothing kept), empty names from repeated or trailing
// separators vanish.
std::filesystem::path lexical_normalize_path(const std::filesystem::path& path);

} // namespace quillmark::mcp
