// A stored path as the tracker is told it: relative to the project root when it lies below it.
#pragma once

#include <filesystem>
#include <string>

namespace quillmark::base {

// The rest of `stored` after `root` when the root is its prefix by whole components and the
// rest is UTF-8 (empty for the root itself); otherwise `stored` unchanged.
std::string relative_to_root(const std::filesystem::path& root, const std::string& stored);

} // namespace quillmark::base
