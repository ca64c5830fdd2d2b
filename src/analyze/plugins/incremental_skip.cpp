// Reading the prior run's snapshot and telling unchanged files from changed ones by content.
#include "analyze/plugins/incremental_skip.h"

#include "analyze/plugins/file_analysis_anchor.h"
#include "base/log/log.h"
#include "base/utf8/utf8.h"

namespace quillmark::analyze::plugins {
namespace fs = std::filesystem;

// The three maps load independently, so one failed query leaves the others filled. The hashes
// decide the skip: without them recorded_source_path finds nothing and file_changed_since_prior
// reports every file as changed.
IncrementalSnapshot read_incremental_snapshot(storage::Result<storage::Connection>& conn, bool enabled) {
    IncrementalSnapshot snapshot;
    if (!enabled) return snapshot;
    if (!conn.ok()) {
        base::log::warn("quillmark::analyze", "incremental skip disabled: cannot open read connection",
                        {{"error", conn.error().joined(": ")}});
        return snapshot;
    }
    if (auto hashes = storage::prior_index::prior_file_hashes_by_path(*conn); hashes.ok())
        snapshot.file_hashes = std::move(hashes).value();
    if (auto locators = storage::prior_index::prior_locators_by_path(*conn); locators.ok())
        snapshot.file_locators = std::move(locators).value();
    if (auto rows = storage::prior_index::load_prior_index(*conn); rows.ok())
        snapshot.prior_rows = std::move(rows).value();
    return snapshot;
}

std::optional<std::string> recorded_source_path(const fs::path& path,
                                                const std::map<std::string, std::string>& file_hashes) {
    // A run with no prior index (the first, or a full one) records no path: nothing to resolve.
    if (file_hashes.empty()) return std::nullopt;
    std::error_code ec;
    // The map is keyed by canonical paths, so a symlink or a path with `..` must be resolved
    // before the lookup. The error_code overload turns a missing file into an empty result instead
    // of an exception.
    fs::path canonical = fs::canonical(path, ec);
    if (ec || !base::utf8::is_valid(canonical.native()) || !file_hashes.contains(canonical.native()))
        return std::nullopt;
    return canonical.native();
}

// `recorded` must come from recorded_source_path with this same map, because `at` throws for a key
// that is not there.
bool file_changed_since_prior(const fs::path& root, const fs::path& path, const std::optional<std::string>& recorded,
                              const std::map<std::string, std::string>& file_hashes) {
    if (!recorded) return true;
    auto hash = file_content_hash(root, path);
    // A file that yields no hash counts as changed, so it is analysed and not skipped on stale
    // data.
    return !hash || *hash != file_hashes.at(*recorded);
}

} // namespace quillmark::analyze::plugins
