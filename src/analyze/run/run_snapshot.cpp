// Reading the anchor candidates; best-effort, since a missing entry only means an anchor
// entity of its own for the file.
#include "analyze/run/run_snapshot.h"

#include "storage/query/files/source_files.h"
#include "storage/query/findings/findings_query.h"

namespace quillmark::analyze::run {

std::unordered_map<std::string, std::string> load_anchor_candidates(storage::Result<storage::Connection>& reader) {
    std::unordered_map<std::string, std::string> candidates;
    if (!reader.ok()) return candidates;
    if (auto preferred = storage::query::source_path_entity_index(*reader); preferred.ok())
        candidates = std::move(preferred).value();
    if (auto secret = storage::query::finding_paths_for_rules(*reader); secret.ok())
        for (auto& [path, entity] : *secret) candidates[path] = std::move(entity);
    return candidates;
}

} // namespace quillmark::analyze::run
