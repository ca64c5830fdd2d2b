// The project a command works on when `--path` is absent and the command may have been started
// in a subdirectory of it (an agent launched in `src/db` starts serve and the session hook there).
#pragma once

#include <filesystem>
#include <optional>

namespace quillmark::cli {

// `given` when there is one; else the nearest directory, from the working directory upward, that
// holds the store directory; else "." (the working directory, as a relative path). A project
// found above the working directory is named on standard error, so the user sees which one a
// command in a subdirectory works on.
std::filesystem::path project_root_from(const std::optional<std::filesystem::path>& given);

// The installed project that the working directory lies inside, when that is not the working
// directory itself.
std::optional<std::filesystem::path> enclosing_project_above_cwd();

} // namespace quillmark::cli
