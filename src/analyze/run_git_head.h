// The commit an analyze run records: what `git rev-parse HEAD` prints in the project root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmark::analyze {

// The trimmed output, or nothing when git cannot start, fails, prints bytes that are not UTF-8
// or only white space. Never fails.
std::optional<std::string> git_head_commit(const std::filesystem::path& project_root);

} // namespace quillmark::analyze
