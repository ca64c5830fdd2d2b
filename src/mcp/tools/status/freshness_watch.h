// What the freshness verdict reads, set under change watches before it is read, so a kept
// answer is dropped by the first change to anything it rests on. Three groups, each read
// again on its own: the repository (the root's way up, where git finds the repository, and the
// repository's own files: HEAD, refs, the index, config, excludes), the work tree as git walks
// it for untracked files, and the indexed files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files/change_watch.h"

namespace quillmark::mcp::tools::status {

inline constexpr base::ChangeWatch::Groups kRepositoryGroup = 1;
inline constexpr base::ChangeWatch::Groups kWorkTreeGroup = 2;
inline constexpr base::ChangeWatch::Groups kIndexedFilesGroup = 4;

// The way from "/" down to the root and the root's own entries that git's discovery reads,
// then the repository directories of the work tree holding the root (asked of git). False
// when something could not be watched.
bool watch_repository(base::ChangeWatch& watch, const std::filesystem::path& root, std::chrono::milliseconds deadline);

// Every directory below the root that `git ls-files --others` walks (all but the wholly ignored
// ones and repositories' own directories), and the excludes files outside the repository.
bool watch_work_tree(base::ChangeWatch& watch, const std::filesystem::path& root, std::chrono::milliseconds deadline);

struct IndexedFileWatch {
    bool complete = false; // every directory on the files' ways could be watched
    // The files (indexes into the list) whose changes no watch can tell of, for a path through
    // a symbolic link or a file that could not be watched: they are stat-ed on every call.
    std::vector<std::size_t> unwatched;
};

// The first `count` stored paths: each file, and every directory on the way to it.
IndexedFileWatch watch_indexed_files(base::ChangeWatch& watch, const std::filesystem::path& root,
                                     const std::vector<std::string>& files, std::size_t count);

// Where a stored path lies on disk: as it is when absolute, else below the root.
std::filesystem::path indexed_path_on_disk(const std::filesystem::path& root, const std::string& stored);

} // namespace quillmark::mcp::tools::status
