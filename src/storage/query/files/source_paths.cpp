// Lexical and canonical path rules for paths that enter the index.
#include "storage/query/files/source_paths.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "base/utf8/utf8.h"

namespace quillmark::storage::query {

namespace {

namespace fs = std::filesystem;

// Splits paths into typed components and uses them to keep paths under a project root. The
// normalisation, the prefix test and the relative form all work on the list from components_of,
// not on raw strings. project_relative_path takes the canonical root, normalises, tests the
// prefix, resolves links and tests the prefix again. relative_source_path neither normalises nor
// resolves its argument, so it needs a path that already starts with the canonical root.
enum class Part { Root, Current, Parent, Normal };

struct Component {
    Part part;
    std::string text;
};

// The components of a path the way the store reads them: repeated and trailing separators add
// nothing, and "." counts only at the start of a relative path.
std::vector<Component> components_of(const fs::path& path) {
    std::vector<Component> out;
    for (const auto& element : path) {
        const std::string& text = element.native();
        // A trailing separator makes the iterator yield an empty last element: "src/" gives "src"
        // and "".
        if (text.empty()) continue;
        if (text == "/") out.push_back({Part::Root, text});
        else if (text == ".") {
            if (out.empty()) out.push_back({Part::Current, text});
        } else if (text == "..") out.push_back({Part::Parent, text});
        else out.push_back({Part::Normal, text});
    }
    return out;
}

base::Error invalid_source_path(std::string text) {
    return storage_error(StorageError::InvalidSourcePath{std::move(text)});
}

// An error code of 0 becomes EIO, so an Io error never carries the value that means success.
base::Error io_error(const std::error_code& ec) {
    return storage_error(StorageError::Io{ec.value() != 0 ? ec.value() : EIO});
}

} // namespace

fs::path normalize_path_lexically(const fs::path& path) {
    fs::path out;
    for (const Component& c : components_of(path)) {
        switch (c.part) {
        case Part::Root: out = "/"; break;
        case Part::Current: break;
        case Part::Parent:
            // has_filename is false for "/" and for an empty path, so ".." cannot climb higher:
            // "/a/../../b" goes "/a", "/", "/", "/b".
            if (out.has_filename()) out = out.parent_path();
            break;
        case Part::Normal: out /= c.text; break;
        }
    }
    return out;
}

bool path_starts_with(const fs::path& path, const fs::path& prefix) {
    const auto whole = components_of(path);
    const auto head = components_of(prefix);
    if (head.size() > whole.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (head[i].part != whole[i].part || head[i].text != whole[i].text) return false;
    return true;
}

Result<fs::path> canonical_root(const fs::path& root) {
    std::error_code ec;
    fs::path canonical = fs::canonical(root, ec);
    if (ec) return io_error(ec);
    return canonical;
}

base::Error escapes_root(std::string_view path, const fs::path& root) {
    return invalid_source_path(fmt::format("{} escapes project root {}", path, base::display_path(root)));
}

Result<std::string> project_relative_path(const fs::path& root, std::string_view path) {
    const fs::path canonical = QM_TRY(canonical_root(root));
    const fs::path given(path);
    const fs::path normalized = normalize_path_lexically(given.is_absolute() ? given : canonical / given);
    // Tested before the file system is asked about the path, so one that leads outside is refused
    // as an escape whether or not it exists.
    if (!path_starts_with(normalized, canonical)) return escapes_root(path, canonical);
    std::error_code ec;
    const fs::path resolved = fs::canonical(normalized, ec);
    if (ec) return io_error(ec);
    // A link inside the root may point elsewhere, which the lexical test cannot see.
    if (!path_starts_with(resolved, canonical)) return escapes_root(path, canonical);
    if (!base::utf8::is_valid(resolved.native()))
        return invalid_source_path(fmt::format("{} is not valid UTF-8", path));
    // The result is still absolute; relative_source_path is what removes the root.
    return resolved.native();
}

Result<std::string> relative_source_path(const fs::path& root, const fs::path& path) {
    const fs::path canonical = QM_TRY(canonical_root(root));
    if (!path_starts_with(path, canonical))
        return invalid_source_path(fmt::format("{} is not under project root {}", base::display_path(path),
                                               base::display_path(canonical)));
    const auto all = components_of(path);
    std::string out;
    // Starts after the root's components: "/srv/app" has three, counting "/", so
    // "/srv/app/src/a.c" yields "src/a.c".
    for (std::size_t i = components_of(canonical).size(); i < all.size(); ++i) {
        const Component& c = all[i];
        if (c.part == Part::Current) continue;
        // The prefix test alone would accept "/srv/app/../x" under "/srv/app"; the ".." is refused
        // here.
        if (c.part != Part::Normal)
            return invalid_source_path(
                fmt::format("{} is not a project-relative source path", base::display_path(path)));
        if (!base::utf8::is_valid(c.text)) return invalid_source_path("source path is not valid UTF-8");
        if (!out.empty()) out += '/';
        out += c.text;
    }
    return out;
}

} // namespace quillmark::storage::query
