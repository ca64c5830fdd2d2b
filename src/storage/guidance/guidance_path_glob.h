// The one path-glob matcher of the system: "/"-separated segments, "**" for any number of whole
// segments, "*" and "?" within a segment (base::match_segment_glob), byte for byte and case-sensitive. Matching time is
// polynomial in the lengths of pattern and path, whatever the number of stars.
#pragma once

#include <span>
#include <string_view>

namespace quillmark::storage::guidance {

bool path_pattern_matches(std::string_view pattern, std::string_view path);

// Pattern segments against path segments; a segment that is exactly "**" takes any number of
// path segments, none included.
bool match_path_segments(std::span<const std::string_view> pattern, std::span<const std::string_view> path);

} // namespace quillmark::storage::guidance
