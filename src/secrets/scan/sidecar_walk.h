// The secret scan's file list: the source walk's files plus every dotenv file of the tree,
// whether hidden or ignored, outside the directories no walk enters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

struct SidecarWalk {
    std::vector<std::filesystem::path> files; // canonical, sorted by components, distinct
    std::uint64_t skipped = 0;                // tree entries the walk could not read
};

// Directories no walk of the project enters (".git", "node_modules", ...), by exact name.
bool skipped_walk_directory(std::string_view name);

// ".env", ".env.<anything>", or a name whose extension is "env" in any letter case.
bool is_dotenv_path(const std::filesystem::path& path);

// Walks the tree under `root` without ignore files and without following symbolic links, and
// adds the regular dotenv files it meets to the source files. Unreadable entries are logged
// under `quillmark::secret_scan::files` and counted. Never fails.
SidecarWalk walk_sidecar_files(const std::filesystem::path& root, const std::vector<std::filesystem::path>& source_files);

// The same for source files that are canonical already (the source walk's, which builds each
// from the canonical root and the names it walked): they are taken as they are instead of being
// resolved again one by one.
SidecarWalk walk_sidecar_files_canonical(const std::filesystem::path& root,
                                         const std::vector<std::filesystem::path>& source_files);

} // namespace quillmark::secrets
