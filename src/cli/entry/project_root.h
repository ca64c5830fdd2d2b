// The project a command works on when `--path` is absent and the command may have been started
// in a subdirectory of it (an agent launched in `src/db` starts serve and the session hook there).
#pragma once

#include <filesystem>
#include <optional>

namespace quillmark::cli {

// `given` when there is one; else the nearest directory, from the working directory upward, that
// holds the store directory; else "." (the working directory, as a relative path).
std::filesystem::path project_root_from(const std::optional<std::filesystem::path>& given);

} // namespace quillmark::cli
