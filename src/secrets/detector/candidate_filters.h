// Shapes of entropy candidates that look random to the entropy test but are not secrets: runs
// of an alphabet written out in order, and commit ids in the paths of repository URLs.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillmark::secrets {

// No random key holds this many characters in a row in non-decreasing order; an alphabet,
// a character class or a counting sequence does.
inline constexpr std::size_t kOrderedRunMin = 12;

// Whether `candidate` holds at least kOrderedRunMin consecutive characters each no smaller
// than the one before, ASCII letters compared without case.
bool holds_ordered_run(std::string_view candidate);

// Whether [start, end) of `text` is the path segment right after "/commit/", "/commits/",
// "/blob/" or "/tree/" inside a URL (a "scheme://" earlier in the same unbroken token).
bool is_repository_url_segment(std::string_view text, std::size_t start, std::size_t end);

} // namespace quillmark::secrets
