// Ranking, cutting and rendering of recorded execution paths.
#include "mcp/tools/graph/path_payload.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/sei/sei_reads.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;
using storage::EntityRecord;

// Leaves sei null; build_path_payload fills it for unblocked entities when the lookup succeeds.
Json node_row(const EntityRecord& entity) {
    return Json{{"id", entity.id},
                {"kind", entity.kind},
                {"sei", nullptr},
                {"short_name", entity.short_name},
                {"source_file_path", base::optional_json(entity.source_file_path)},
                {"source_line_end", base::optional_json(entity.source_line_end)},
                {"source_line_start", base::optional_json(entity.source_line_start)}};
}

} // namespace

void rank_paths(std::vector<std::vector<std::string>>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
        // Paths of three ids go ahead of paths of two; {"a", "Z"} goes before {"a", "a"}, as 0x5A
        // is below 0x61.
        if (a.size() != b.size()) return a.size() > b.size();
        return a < b; // std::string compares bytes as unsigned characters
    });
}

storage::Result<PathPayload> build_path_payload(storage::Connection& conn, std::vector<std::vector<std::string>> paths,
                                                std::uint64_t path_cap) {
    PathPayload out;
    rank_paths(paths);
    // The flag is taken before the cut. Resizing only when there are too many keeps a short list
    // from being padded with empty paths, and ranking first means the longest paths survive.
    out.paths_truncated = paths.size() > path_cap;
    if (out.paths_truncated) paths.resize(static_cast<std::size_t>(path_cap));
    // The set drops repeats and sorts, so node rows come out in byte order of id, not in path
    // order.
    std::set<std::string> ids;
    for (const auto& path : paths) ids.insert(path.begin(), path.end());
    const std::vector<std::string> ordered(ids.begin(), ids.end());
    const auto records = QM_TRY(storage::query::entities_by_ids(conn, ordered));
    std::unordered_map<std::string, std::optional<std::string>> reasons;
    std::vector<std::string> open;
    for (const auto& id : ordered) {
        auto found = records.find(id);
        // An id with no record gets no node row but stays in the paths.
        if (found == records.end()) continue;
        // Filled for every id that has a record, which is what lets reasons.at below run without
        // throwing.
        const auto& reason = reasons[id] = entity_briefing_block_reason(found->second);
        if (!reason) open.push_back(id);
    }
    // One SEI query per chunk; a failed lookup leaves every sei null.
    auto seis = storage::sei::alive_seis_for_locators(conn, open);
    std::set<std::string> withheld;
    for (const auto& id : ordered) {
        auto found = records.find(id);
        if (found == records.end()) continue;
        const EntityRecord& entity = found->second;
        Json row = node_row(entity);
        if (const auto& reason = reasons.at(id)) {
            // A withheld node loses its whole row; the id is remembered so the paths can be masked
            // too.
            if (looks_high_entropy(entity.id)) {
                withheld.insert(entity.id);
                continue;
            }
            row["briefing_blocked"] = *reason;
            if (looks_high_entropy(entity.short_name)) row["short_name"] = nullptr;
        } else if (seis.ok()) {
            if (auto sei = seis->find(entity.id); sei != seis->end()) row["sei"] = sei->second;
        }
        out.nodes.push_back(std::move(row));
    }
    // Masks in place, so each path keeps its length and positions; distinct withheld ids all read
    // the same.
    if (!withheld.empty())
        for (auto& path : paths)
            for (auto& id : path)
                if (withheld.contains(id)) id = kBriefingBlockedPlaceholder;
    out.paths = std::move(paths);
    return out;
}

} // namespace quillmark::mcp::tools::graph
