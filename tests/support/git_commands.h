// git run in a test's repository with a fixed committer, so commits need no user configuration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmark::testing {

// `git -C <root> <args...>`'s standard output; a failure to run or a non-zero exit throws.
std::string run_git(const std::filesystem::path& root, const std::vector<std::string>& args);

} // namespace quillmark::testing
