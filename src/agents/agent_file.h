// What every writer of an agent file shares: bounded reads, the check that a write stays inside
// the project, the refusal of symbolic links, and JSON documents in the agents' file format.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::agents {

// Agent files larger than this are refused rather than read into memory.
inline constexpr std::size_t kMaxAgentFileBytes = 16u * 1024u * 1024u;

// The file's UTF-8 text; FIFOs and devices are refused unopened, files over the cap unread.
// The error is the bare cause; callers put "read {}" above it.
base::Result<std::string> read_agent_file(const std::filesystem::path& path);

// Whether asking for the path's metadata, following links, succeeds.
bool exists_following(const std::filesystem::path& path);

// Whether the path names a directory, or a regular file, following links.
bool is_directory_following(const std::filesystem::path& path);
bool is_regular_following(const std::filesystem::path& path);

// Whether anything, a dangling link included, sits at the path.
bool occupied(const std::filesystem::path& path);

// Removes the directory tree, or a link itself; never what a link points to.
base::Result<void> remove_tree(const std::filesystem::path& path);

// Whether the path itself, not following a link, is a symbolic link.
bool is_link(const std::filesystem::path& path);

// `path` with links and dot segments resolved, or `path` itself when that fails (a missing path).
std::filesystem::path canonical_or_given(const std::filesystem::path& path);

// Fails unless `path`, with every link on the way and its deepest existing ancestor
// canonicalised, lies inside the canonical `root`: "refusing to write {}: it resolves outside
// {}". `root` must already be canonical.
base::Result<void> ensure_within(const std::filesystem::path& root, const std::filesystem::path& path);

// "refusing to rewrite {}: it is a symlink (the file is preserved unchanged). ..." when the
// path itself is a symbolic link; the one-step replacement would put a file where the link was.
base::Result<void> refuse_symlink(const std::filesystem::path& path);

// A JSON document read for editing: an absent file, or one empty after trimming, is an empty
// object; otherwise "read {}" or "parse {}" with the path on failure.
base::Result<base::Json> read_json_document(const std::filesystem::path& path);

// The agents' JSON file format: sorted members, two-space indentation, one final line feed.
std::string json_file_text(const base::Json& document);

// Replaces the file in one step with `text`; "write {}" with the path on failure.
base::Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

// Creates the directory with its missing parents; "mkdir {}" with the directory on failure.
base::Result<void> make_directories(const std::filesystem::path& dir);

// "refusing to rewrite {}: {} (the file is preserved unchanged). Fix or remove it, then re-run."
base::Error shape_refusal(const std::filesystem::path& path, std::string_view what);

} // namespace quillmark::agents
