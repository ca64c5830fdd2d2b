// Glob matching of ignore-file patterns on '/'-separated paths: `*`, `?` and `[...]` stop at a
// separator, `**` between separators crosses any number of directories, `\` escapes.
#pragma once

#include <string_view>

namespace quillmark::analyze::walk {

// True when the whole of `text` matches `pattern`. A malformed pattern (a trailing `\`, an
// unclosed class, an unknown `[:class:]`) matches nothing.
bool ignore_glob_match(std::string_view pattern, std::string_view text);

} // namespace quillmark::analyze::walk
