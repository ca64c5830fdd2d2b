// Reading environment variables that hold secrets or switches: only a value that is valid
// UTF-8 counts, and the value is tested, never kept by the callers that only need to know.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmark::config {

// The variable's value when it is set and valid UTF-8. A name that is empty or holds "=" or a
// NUL names no variable.
std::optional<std::string> env_text(std::string_view name);

// Whether the variable is set, valid UTF-8 and not blank after trimming Unicode white space.
bool env_has_non_blank_value(std::string_view name);

// The variable's value trimmed of Unicode white space, when it is set, valid UTF-8 and not blank.
std::optional<std::string> env_trimmed_text(std::string_view name);

} // namespace quillmark::config
