// The source walk of an analyze run: the candidate source files under the project root, with
// one text for every entry that had to be skipped, and the safe open of one source path.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::analyze::walk {

struct SourceWalkResult {
    std::vector<std::filesystem::path> files; // canonical, inside the canonical root, sorted by components
    std::vector<std::string> skipped;         // one text per skipped entry, in walk order
};

enum class WalkEntryType { File, Directory, Symlink, Other };

// One entry the walker met; `type` is empty when it could not be told.
struct WalkEntry {
    std::filesystem::path path;
    std::optional<WalkEntryType> type;
};

// False only for a directory whose name is one of the directories no walk enters.
bool walk_dir_filter(const WalkEntry& entry);

// Opens the file through the jail and checks that its canonical path lies inside the root;
// the canonical path as text, or the failure under "safe-open {path}" or "jail-check {path}".
base::Result<std::string> safe_open_source_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A source file opened through the jail: the open file, and the canonical path (UTF-8) that it
// was proved to be inside the root.
struct OpenedSource {
    base::UniqueFd file;
    std::string path;
};

// The same proof for each of many files under one root, keeping the open file for a caller that
// reads it: `canonical_root` is the root made canonical once (config::jail::canonical_root), or
// none when it could not be, and each file is then checked from the root's path alone.
base::Result<OpenedSource> safe_open_source(const std::filesystem::path& root,
                                            const std::optional<std::string>& canonical_root,
                                            const std::filesystem::path& path);

// The same proof for a file the walk reached: `name` is opened in the directory `dir_fd` the
// walk holds, and `canonical` (the canonical root joined with the names walked, every directory
// on the way opened without following a link) is its canonical path, not resolved again.
base::Result<std::string> safe_open_walked_source(int dir_fd, const std::string& name, std::string canonical,
                                                  const std::filesystem::path& path);

// Walks the tree under `root` honouring ignore files and never following symbolic links, and
// keeps the regular files whose lower-cased extension is in `extensions`. Never fails.
SourceWalkResult walk_source_tree(const std::filesystem::path& root, const std::set<std::string>& extensions);

} // namespace quillmark::analyze::walk
