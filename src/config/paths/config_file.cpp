// Choosing the configuration file.
#include "config/paths/config_file.h"

#include <sys/stat.h>

namespace quillmark::config {

// Settles the choice with at most one stat and opens nothing. Because stat follows links, a
// dangling quillmark.yaml link counts as absent, while a directory of that name counts as present.
std::optional<std::filesystem::path> chosen_config_file(const std::filesystem::path& project_root,
                                                        const std::optional<std::filesystem::path>& config_path) {
    if (config_path) return config_path;
    std::filesystem::path path = project_root / "quillmark.yaml";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return path;
}

} // namespace quillmark::config
