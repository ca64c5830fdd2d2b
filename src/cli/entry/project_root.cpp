// Finding the enclosing project of the working directory.
#include "cli/entry/project_root.h"

#include <system_error>

#include "base/log/log.h"
#include "config/store/store_paths.h"

namespace quillmark::cli {

std::filesystem::path project_root_from(const std::optional<std::filesystem::path>& given) {
    if (given) return *given;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return ".";
    auto found = quillmark::config::store::find_enclosing_project(cwd);
    // The working directory itself keeps its relative name, so what is printed stays as it was.
    if (!found || *found == cwd) return ".";
    base::log::debug("quillmark::cli", "using the enclosing project", {{"path", found->string()}});
    return *found;
}

} // namespace quillmark::cli
