// Project-relative source paths for tracker lookups.
#include "mcp/tools/shared/project_path.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "base/utf8/utf8.h"

namespace quillmark::mcp {

// The root is held apart from the names, so ".." can never pop it: "/a/./b/../c/" becomes "/a/c"
// and "/../x" becomes "/x". A relative path has an empty root and stays relative.
std::filesystem::path lexical_normalize_path(const std::filesystem::path& path) {
    std::filesystem::path root = path.root_path();
    std::vector<std::filesystem::path> names;
    for (const auto& component : path.relative_path()) {
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(component);
    }
    for (const auto& name : names) root /= name;
    return root;
}

base::Result<std::string> normalize_project_relative_path(const std::filesystem::path& project_root,
                                                          std::string_view path) {
    std::error_code error;
    // canonical needs an existing root and resolves its links. An absolute path that spells the
    // root through a link therefore fails the comparison below.
    const std::filesystem::path root = std::filesystem::canonical(project_root, error);
    if (error) return base::Error(fmt::format("canonicalize project root: {}", error.message()));

    const std::string shown = base::utf8::lossy(path);
    const std::filesystem::path given(path);
    const std::filesystem::path full = lexical_normalize_path(path.starts_with('/') ? given : root / given);

    auto below = full.begin();
    // Whole components are compared, not characters, so /srv/app2 is not taken to lie under
    // /srv/app. With root /srv/app, "../x" becomes /srv/x and is refused here.
    for (const auto& component : root) {
        if (below == full.end() || *below != component)
            return base::Error(fmt::format("{} escapes project root {}", shown, base::display_path(root)));
        ++below;
    }

    std::string relative;
    // What is left after the root is the relative part: "src/../lib/a.cpp" yields "lib/a.cpp".
    for (; below != full.end(); ++below) {
        const std::filesystem::path& component = *below;
        if (component == ".") continue;
        const std::string& name = component.native();
        if (name.empty() || component == ".." || component.has_root_path())
            return base::Error(fmt::format("{} is not a clean project-relative path", shown));
        if (!base::utf8::is_valid(name)) return base::Error(fmt::format("{} is not valid UTF-8", shown));
        if (!relative.empty()) relative += '/';
        relative += name;
    }
    // Reached when the path is the root itself, as with "." or an empty path.
    if (relative.empty()) return base::Error(fmt::format("{} does not name a file path", shown));
    return relative;
}

} // namespace quillmark::mcp
