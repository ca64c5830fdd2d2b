// The one wildcard matcher of a single name or path segment: "*" any run of bytes, "?" exactly
// one byte, every other byte itself, case-sensitive. Guidance path patterns and the code files
// of a plug-in manifest both match names through it.
#pragma once

#include <string_view>

namespace quillmark::base {

bool match_segment_glob(std::string_view pattern, std::string_view segment);

} // namespace quillmark::base
