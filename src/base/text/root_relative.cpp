/*
 * Compares paths by whole components and by text alone, without touching the file system: with
 * root /a/b, the stored /a/b/c gives c, while /a/bc and /a/./b/c come back as they were.
 */
#include "base/text/root_relative.h"

#include "base/utf8/utf8.h"

namespace quillmark::base {

std::string relative_to_root(const std::filesystem::path& root, const std::string& stored) {
    std::filesystem::path path(stored);
    auto root_it = root.begin();
    auto path_it = path.begin();
    for (; root_it != root.end(); ++root_it, ++path_it) {
        if (root_it->empty()) continue; // a trailing separator of the root
        if (path_it == path.end() || *path_it != *root_it) return stored;
    }
    std::filesystem::path rest;
    for (; path_it != path.end(); ++path_it) rest /= *path_it;
    std::string text = rest.string();
    if (!utf8::is_valid(text)) return stored;
    return text;
}

} // namespace quillmark::base
