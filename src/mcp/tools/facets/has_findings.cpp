// Deciding whether a taint-fact row has findings, from the index's own set or the tracker.
#include "mcp/tools/facets/has_findings.h"

#include <algorithm>
#include <utility>

#include "mcp/tools/shared/entity_ids.h"
#include "mcp/tools/shared/project_path.h"
#include "mcp/tools/shared/tarnwick_findings.h"

namespace quillmark::mcp::tools::facets {

bool row_has_findings(const storage::tarnwick_taint::TaintFactRow& row,
                      const std::unordered_set<std::string>* entity_ids_with_findings,
                      const federation::brindlet::BrindletApi* tracker, const std::filesystem::path& project_root,
                      TarnwickFileFindingsMemo& memo, bool& tracker_failed) {
    if (entity_ids_with_findings != nullptr && entity_ids_with_findings->contains(row.entity_id)) return true;
    if (tracker == nullptr || !row.source_file_path) return false;
    auto relative = normalize_project_relative_path(project_root, *row.source_file_path);
    if (!relative.ok()) return false;

    auto cached = memo.find(*relative);
    if (cached == memo.end()) {
        auto answer = tracker->findings_for_file(*relative);
        // The cause is not kept: the caller reports only that the tracker's findings were missing.
        std::optional<std::vector<federation::brindlet::TarnwickFinding>> entry;
        if (answer.ok()) entry = std::move(answer).value();
        cached = memo.emplace(std::move(relative).value(), std::move(entry)).first;
    }
    if (!cached->second) {
        tracker_failed = true;
        return false;
    }

    // The same decision as filtering the file's findings for the entity and keeping any, without
    // copying them for every row.
    const auto wanted = entity_id_qualname(row.entity_id);
    if (!wanted) return false;
    return std::any_of(cached->second->begin(), cached->second->end(), [&](const federation::brindlet::TarnwickFinding& f) {
        return tarnwick_finding_qualname(f) == wanted;
    });
}

} // namespace quillmark::mcp::tools::facets
