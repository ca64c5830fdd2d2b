// The safe open of one source path and the walker's directory filter, both shared beyond the
// walk: the per-file loop reopens each file this way and the secret scan filters alike.
#include "analyze/walk/source_walk.h"

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "base/utf8/utf8.h"
#include "config/jail/jail.h"
#include "secrets/scan/sidecar_walk.h"

namespace quillmark::analyze::walk {

bool walk_dir_filter(const WalkEntry& entry) {
    if (entry.type != WalkEntryType::Directory) return true;
    std::string name = entry.path.filename().native();
    if (!base::utf8::is_valid(name)) return true;
    return !quillmark::secrets::skipped_walk_directory(name);
}

namespace {

// The canonical path of a file whose open was proved against it, as UTF-8 text.
base::Result<std::string> utf8_source_path(std::string canonical, const std::filesystem::path& path) {
    if (!base::utf8::is_valid(canonical))
        return base::Error::typed(config::jail::JailError{config::jail::JailError::Kind::NonUtf8, canonical, 0, {}})
            .context(fmt::format("jail-check {}", base::display_path(path)));
    return canonical;
}

} // namespace

base::Result<std::string> safe_open_walked_source(int dir_fd, const std::string& name, std::string canonical,
                                                  const std::filesystem::path& path) {
    auto opened = config::jail::jail_open_walked(dir_fd, name, canonical);
    if (!opened.ok())
        return std::move(opened).take_error().context(fmt::format("safe-open {}", base::display_path(path)));
    return utf8_source_path(std::move(canonical), path);
}

base::Result<std::string> safe_open_source_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto canonical_root = config::jail::canonical_root(root);
    auto opened = safe_open_source(root, canonical_root.ok() ? std::optional(*canonical_root) : std::nullopt, path);
    if (!opened.ok()) return std::move(opened).take_error();
    return std::move(opened->path);
}

base::Result<OpenedSource> safe_open_source(const std::filesystem::path& root,
                                            const std::optional<std::string>& canonical_root,
                                            const std::filesystem::path& path) {
    std::string shown = base::display_path(path);
    // The canonical path the open is proved against is the answer: the file is resolved once,
    // not twice.
    if (canonical_root) {
        std::string canonical;
        auto opened = config::jail::jail_open_canonical(*canonical_root, path, &canonical);
        if (!opened.ok()) return std::move(opened).take_error().context(fmt::format("safe-open {}", shown));
        auto checked = utf8_source_path(std::move(canonical), path);
        if (!checked.ok()) return std::move(checked).take_error();
        return OpenedSource{std::move(opened).value(), std::move(checked).value()};
    }
    // A root that cannot be resolved: the refusals of the open and the check, as they come.
    auto opened = config::jail::jail_open(root, path);
    if (!opened.ok()) return std::move(opened).take_error().context(fmt::format("safe-open {}", shown));
    auto resolved = config::jail::resolve_within_root(root, path);
    if (!resolved.ok()) return std::move(resolved).take_error().context(fmt::format("jail-check {}", shown));
    return OpenedSource{std::move(opened).value(), std::move(resolved).value()};
}

} // namespace quillmark::analyze::walk
