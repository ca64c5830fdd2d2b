// Which quillmark.yaml a command reads: the one the user named, or the project's own when it
// is there.
#pragma once

#include <filesystem>
#include <optional>

namespace quillmark::config {

// The named path, whether or not it exists (its reader then says why it cannot be read); else
// quillmark.yaml in the project root when its metadata can be read; else nothing, and the
// built-in defaults apply.
std::optional<std::filesystem::path> chosen_config_file(const std::filesystem::path& project_root,
                                                        const std::optional<std::filesystem::path>& config_path);

} // namespace quillmark::config
