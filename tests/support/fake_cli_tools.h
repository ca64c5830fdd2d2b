// Installing the fake coding-agent tools (tests/fixtures/llm) under the names the providers run.
#pragma once

#include <filesystem>
#include <string>

namespace quillmark::testing {

// Copies the program `source` into `bin_dir` (created if needed) as `name`, executable, and
// returns the copy's path.
std::filesystem::path install_fake_tool(const std::filesystem::path& bin_dir, const std::string& name,
                                        const std::filesystem::path& source);

} // namespace quillmark::testing
