// Finding the enclosing project of the working directory.
#include "cli/entry/project_root.h"

#include <system_error>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "cli/report/stdout_text.h"
#include "config/store/store_paths.h"

namespace quillmark::cli {

std::optional<std::filesystem::path> enclosing_project_above_cwd() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    auto found = quillmark::config::store::find_enclosing_project(cwd);
    if (!found || *found == cwd) return std::nullopt;
    return found;
}

std::filesystem::path project_root_from(const std::optional<std::filesystem::path>& given) {
    if (given) return *given;
    auto found = enclosing_project_above_cwd();
    // The working directory itself keeps its relative name, so what is printed stays as it was.
    if (!found) return ".";
    write_stderr(fmt::format("quillmark: using the project at {}, the nearest directory above the current one that "
                             "holds a store (name a path on the command line to choose another)\n",
                             base::display_path(*found)));
    return *found;
}

} // namespace quillmark::cli
