// Reading a whole configuration file as UTF-8 text without side effects: FIFOs, sockets and
// devices are refused before they are opened, so a misplaced special file cannot hang a read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "base/errors/result.h"

namespace quillmark::config {

// The file's text. The error's message is the system's error text ("No such file or directory
// (os error 2)", "Is a directory (os error 21)", "File too large (os error 27)" once more than
// `max_bytes` were read) or "stream did not contain valid UTF-8".
base::Result<std::string> read_utf8_file(const std::filesystem::path& path,
                                         std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The same without the UTF-8 check: the file's bytes as they are.
base::Result<std::string> read_file_bytes(const std::filesystem::path& path,
                                          std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

} // namespace quillmark::config
