// Path forms and comparison of the secret scan.
#include "secrets/scan/scan_paths.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/errors/os_error.h"
#include "base/log/log.h"
#include "base/utf8/utf8.h"

namespace quillmark::secrets {
namespace {

// One component: kind 0 the root, 1 a leading ".", 2 "..", 3 a name; names compare as bytes.
struct Component {
    int kind;
    std::string_view name;
    // Members compare in declaration order, kind before name, so a root sorts before a leading
    // ".", that before "..", and that before a name. Whole paths then sort component by component:
    // "a/b" comes before "a-b", although "-" is a smaller byte than "/".
    auto operator<=>(const Component&) const = default;
};

// Splits at slashes and drops empty pieces, so "/a//./b/" yields the root, "a" and "b". ".." is
// kept and not folded, because removing it without the file system would be wrong across symbolic
// links. The names are views into the argument's bytes, so the result must not outlive that
// string.
std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({0, {}});
        while (i < path.size() && path[i] == '/') ++i;
    }
    bool first = true;
    while (i < path.size()) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view name = path.substr(i, end - i);
        if (name == ".") {
            // A "." counts only as the very first piece of a relative path: "./a" differs from
            // "a", while "/./a" equals "/a" because the root is already in the list.
            if (first && out.empty()) out.push_back({1, {}});
        } else if (!name.empty()) {
            out.push_back({name == ".." ? 2 : 3, name});
        }
        if (!name.empty()) first = false;
        i = end + 1;
    }
    return out;
}

} // namespace

bool PathComponentLess::operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return components(a.native()) < components(b.native());
}

bool same_scan_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a.native()) == components(b.native());
}

std::optional<std::filesystem::path> resolved_scan_path(const std::filesystem::path& path) {
    // With a null buffer realpath allocates the result with malloc, so it must be released with
    // free and not delete.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) return std::filesystem::path(resolved.get());
    return std::nullopt;
}

std::filesystem::path canonical_scan_path(const std::filesystem::path& path) {
    if (auto resolved = resolved_scan_path(path)) return std::move(*resolved);
    int error = errno; // free() of the null result leaves it as realpath set it
    base::log::warn("quillmark::secret_scan", "using non-canonical secret-scan path after canonicalization failed",
                    {{"path", path_text(path)}, {"error", base::os_error_text(error)}});
    return path;
}

std::optional<std::filesystem::path> relative_to_canonical(const std::filesystem::path& canonical_root,
                                                           const std::filesystem::path& canonical_path) {
    auto root = components(canonical_root.native());
    auto full = components(canonical_path.native());
    // The size test has to come first, since this form of std::equal reads root.size() elements
    // from the full path. Comparing whole components keeps "/a/bc" from counting as lying under
    // "/a/b".
    if (full.size() < root.size() || !std::equal(root.begin(), root.end(), full.begin())) return std::nullopt;
    std::filesystem::path rest;
    // A leading "." is stored with an empty name, so its text is put back here.
    for (std::size_t i = root.size(); i < full.size(); ++i) rest /= std::string(full[i].kind == 1 ? "." : full[i].name);
    return rest;
}

std::optional<std::filesystem::path> relative_scan_path(const std::filesystem::path& root,
                                                        const std::filesystem::path& path) {
    // Both sides are resolved so that a symbolic link in either spelling does not hide the
    // relation. If one cannot be resolved it is compared as given, and a relative spelling then
    // never matches an absolute root.
    return relative_to_canonical(canonical_scan_path(root), canonical_scan_path(path));
}

std::string display_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    if (auto relative = relative_scan_path(root, path)) return path_text(*relative);
    return path_text(path);
}

std::string path_text(const std::filesystem::path& path) { return base::utf8::lossy(path.native()); }

} // namespace quillmark::secrets
