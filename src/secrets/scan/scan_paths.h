// The three names the secret scan gives a file: its canonical path (the key of every per-file
// record), its path relative to the project root (the baseline's key) and its display text; and
// the component-by-component comparison used wherever the scan compares paths.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::secrets {

// The canonical absolute form (symbolic links and dot components resolved); when that fails,
// the path unchanged after a warning under `quillmark::secret_scan`.
std::filesystem::path canonical_scan_path(const std::filesystem::path& path);
// The canonical form, or nothing when the path cannot be resolved (no warning).
std::optional<std::filesystem::path> resolved_scan_path(const std::filesystem::path& path);

// The path relative to the root when, both canonicalised, the root's components begin the
// path's; nothing otherwise. The root itself gives the empty path.
std::optional<std::filesystem::path> relative_scan_path(const std::filesystem::path& root,
                                                        const std::filesystem::path& path);

// As relative_scan_path, for a root and a path that are canonical already (no file-system
// access).
std::optional<std::filesystem::path> relative_to_canonical(const std::filesystem::path& canonical_root,
                                                           const std::filesystem::path& canonical_path);

// The relative path when there is one, else the path as given; bytes that are not UTF-8
// become U+FFFD.
std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path);

// A path as text for messages and records: the bytes, with U+FFFD for what is not UTF-8.
std::string path_text(const std::filesystem::path& path);

// Paths compared by components: repeated and trailing separators and "." components inside the
// path make no difference; a leading "." counts; names compare byte by byte.
struct PathComponentLess {
    bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const;
};
bool same_scan_path(const std::filesystem::path& a, const std::filesystem::path& b);

using PathSet = std::set<std::filesystem::path, PathComponentLess>;
template <class V>
using PathMap = std::map<std::filesystem::path, V, PathComponentLess>;

} // namespace quillmark::secrets
