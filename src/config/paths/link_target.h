// Where a write to a path lands when the path may be a symbolic link: the link's final target,
// so that a file replaced in one step through a link changes the target and the link stays.
#pragma once

#include <filesystem>

#include "base/errors/result.h"

namespace quillmark::config {

// `path` itself when it is not a symbolic link, else the file its chain of links ends at
// (relative links taken from the link's directory). Fails with the system's error text when a
// link cannot be read or the chain is longer than the system allows.
base::Result<std::filesystem::path> link_write_target(const std::filesystem::path& path);

} // namespace quillmark::config
