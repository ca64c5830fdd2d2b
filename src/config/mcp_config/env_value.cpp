// Environment lookups for secrets and switches.
#include "config/mcp_config/env_value.h"

#include <cstdlib>

#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"

namespace quillmark::config {

// Looks up environment variables, treating an unset variable, an unusable name and badly encoded
// text alike as no value. An empty value still counts here; the trimming lookup built on top drops
// it, and the yes-or-no test only asks that lookup for a result.
std::optional<std::string> env_text(std::string_view name) {
    // getenv stops at the first NUL, so "A\0B" would otherwise look up "A".
    if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!base::utf8::is_valid(text)) return std::nullopt;
    return text;
}

bool env_has_non_blank_value(std::string_view name) { return env_trimmed_text(name).has_value(); }

std::optional<std::string> env_trimmed_text(std::string_view name) {
    std::optional<std::string> value = env_text(name);
    if (!value) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(*value);
    if (trimmed.empty()) return std::nullopt;
    // Copied because the view points into `value`, which ends with this call.
    return std::string(trimmed);
}

} // namespace quillmark::config
