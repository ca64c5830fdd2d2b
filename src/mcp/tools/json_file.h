// Reading a small JSON document from disk, such as an analyze run's progress file, where a file
// that is missing, half-written or not JSON simply means "nothing to report yet".
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "base/json/json.h"

namespace quillmark::mcp {

// A document larger than this is not read at all.
inline constexpr std::size_t kMaxJsonFileBytes = std::size_t{1} << 20;

// The file's one JSON document (white space around it allowed), or nothing when the file
// cannot be read, is larger than kMaxJsonFileBytes, is not valid UTF-8 or does not hold
// exactly one JSON value. The cause is not reported.
std::optional<base::Json> parse_json_value(const std::filesystem::path& path);

} // namespace quillmark::mcp
