// Paths as the system shows them in messages: the bytes as they are, with sequences that are
// not UTF-8 replaced by U+FFFD and no quotes added.
#pragma once

#include <filesystem>
#include <string>

namespace quillmark::base {

std::string display_path(const std::filesystem::path& path);

} // namespace quillmark::base
