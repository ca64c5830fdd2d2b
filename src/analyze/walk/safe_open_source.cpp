// The safe open of one source path and the walker's directory filter, both shared beyond the
// walk: the per-file loop reopens each file this way and the secret scan filters alike.
#include "analyze/walk/source_walk.h"

#include <fmt/format.h>

#include "base/text/path_display.h"
#include "base/text/utf8.h"
#include "config/paths/jail.h"
#include "secrets/scan/sidecar_walk.h"

namespace quillmark::analyze {

bool walk_dir_filter(const WalkEntry& entry) {
    if (entry.type != WalkEntryType::Directory) return true;
    std::string name = entry.path.filename().native();
    if (!base::utf8::is_valid(name)) return true;
    return !secrets::skipped_walk_directory(name);
}

base::Result<std::string> safe_open_source_path(const std::filesystem::path& root, const std::filesystem::path& path) {
    std::string shown = base::display_path(path);
    // Held through the check only to prove the file opens; closed on every return.
    auto opened = config::jail::jail_open(root, path);
    if (!opened.ok()) return std::move(opened).take_error().context(fmt::format("safe-open {}", shown));
    auto resolved = config::jail::resolve_within_root(root, path);
    if (!resolved.ok()) return std::move(resolved).take_error().context(fmt::format("jail-check {}", shown));
    return resolved;
}

} // namespace quillmark::analyze
