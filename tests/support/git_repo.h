// `git` for tests that need a work tree: a fixed identity and no user or system configuration,
// so commits work the same on every machine. A failing command fails the test.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillmark::testing {

// The command's standard output.
std::string git_in(const std::filesystem::path& dir, const std::vector<std::string>& args);

// `git init`, then every file below `dir` added and committed; HEAD's commit id.
std::string git_commit_all(const std::filesystem::path& dir, bool init = true);

} // namespace quillmark::testing
