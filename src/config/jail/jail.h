// Reading files only when they really lie inside the project root, even when the tree holds
// symbolic links or changes while it is read.
#pragma once

#include <filesystem>
#include <string>

#include "base/errors/result.h"
#include "base/files/fd.h"

namespace quillmark::config::jail {

// A platform I/O failure of jail_open: the errno of the failing step with its text, or
// EACCES with one of the fixed refusals (path escape, device or inode mismatch).
struct IoError {
    int code = 0;
    std::string text;
    bool escape = false; // the canonical candidate lies outside the root
    std::string message() const { return text; }
};

// Why resolve_within_root refused a candidate.
struct JailError {
    enum class Kind { Escape, Canonicalize, NonUtf8 };
    Kind kind;
    std::string path;  // Escape, NonUtf8: the canonical candidate (raw bytes)
    int code = 0;      // Canonicalize: the errno
    std::string error; // Canonicalize: its text
    std::string message() const;
};

// Opens `candidate` for reading (close-on-exec) and proves that the open descriptor is the
// file that the canonical candidate path names inside the canonical `root`. Only regular files
// and directories are opened: a FIFO, socket or device is refused without being opened.
base::Result<base::UniqueFd> jail_open(const std::filesystem::path& root, const std::filesystem::path& candidate);

// The checks of jail_open after its open: `reference` is a bare (O_PATH) reference to what
// `candidate` named when it was opened; a file put in its place since then is refused.
base::Result<base::UniqueFd> verify_opened(const std::filesystem::path& root, const std::filesystem::path& candidate,
                                     base::UniqueFd reference);

// The same checks against a root made canonical once (canonical_root) for many candidates, so
// that each open resolves the candidate's path alone.
base::Result<std::string> canonical_root(const std::filesystem::path& root);
// With `canonical`, the canonical candidate that the open descriptor was proved to be is kept
// there, for a caller that needs the path as well.
base::Result<base::UniqueFd> jail_open_canonical(const std::string& canonical_root,
                                                 const std::filesystem::path& candidate,
                                                 std::string* canonical = nullptr);
base::Result<base::UniqueFd> verify_in_canonical_root(const std::string& canonical_root,
                                                      const std::filesystem::path& candidate,
                                                      base::UniqueFd reference, std::string* canonical_out = nullptr);

// Opens `name` in the directory `dir_fd` without following a link, with the checks of jail_open
// after its open, for a caller that reached `dir_fd` from the canonical root through directories
// opened without following links: `canonical` (the root joined with the names walked) then is
// the file's canonical path, and no path is resolved again.
base::Result<base::UniqueFd> jail_open_walked(int dir_fd, const std::string& name, const std::string& canonical);

// The canonical candidate as UTF-8 text when it lies inside the canonical root; a JailError
// otherwise. Opens nothing.
base::Result<std::string> resolve_within_root(const std::filesystem::path& root, const std::filesystem::path& candidate);
// The same against a root made canonical once (canonical_root), resolving the candidate alone.
base::Result<std::string> resolve_within_canonical_root(const std::string& canonical_root,
                                                        const std::filesystem::path& candidate);

// True when canonical `path` is `root` or lies below it, compared by whole components.
bool lies_within(const std::string& root, const std::string& path);

} // namespace quillmark::config::jail
