// Reading a whole configuration file as UTF-8 text without side effects: FIFOs, sockets and
// devices are refused before they are opened, so a misplaced special file cannot hang a read.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quillmark::config {

// The file's text. The error's message is the system's error text ("No such file or directory
// (os error 2)", "Is a directory (os error 21)") or "stream did not contain valid UTF-8".
base::Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The same without the UTF-8 check: the file's bytes as they are.
base::Result<std::string> read_file_bytes(const std::filesystem::path& path);

} // namespace quillmark::config
