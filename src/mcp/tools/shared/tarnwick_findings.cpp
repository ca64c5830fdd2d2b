// Matching tracker findings to an entity by qualified name.
#include "mcp/tools/shared/tarnwick_findings.h"

#include <string>
#include <utility>

#include "mcp/tools/shared/entity_ids.h"

namespace quillmark::mcp {

// Selects the tracker findings that name a given entity and gives confidence values their text
// labels. The filter takes the qualified name out of the entity id once, then compares it with the
// name nested in each finding's metadata, where a missing or mistyped level counts as no name. It
// owns the list it is given, so matches are moved into the result in their original order.
base::Json tarnwick_resolution_confidence_label(TarnwickResolutionConfidence confidence) {
    switch (confidence) {
    case TarnwickResolutionConfidence::Exact: return "exact";
    case TarnwickResolutionConfidence::Heuristic: return "heuristic";
    case TarnwickResolutionConfidence::None: break;
    }
    return "none";
}

std::optional<std::string_view> tarnwick_finding_qualname(const federation::brindlet::TarnwickFinding& finding) {
    const base::Json& metadata = finding.metadata;
    if (!metadata.is_object()) return std::nullopt;
    auto tarnwick = metadata.find("tarnwick");
    if (tarnwick == metadata.end() || !tarnwick->is_object()) return std::nullopt;
    auto qualname = tarnwick->find("qualname");
    if (qualname == tarnwick->end() || !qualname->is_string()) return std::nullopt;
    return std::string_view(qualname->get_ref<const std::string&>());
}

EntityTarnwickFindings filter_tarnwick_findings_by_qualname(std::vector<federation::brindlet::TarnwickFinding> findings,
                                                            std::string_view entity_id) {
    EntityTarnwickFindings out;
    const auto wanted = entity_id_qualname(entity_id);
    if (!wanted) return out;
    for (auto& finding : findings) {
        const auto named = tarnwick_finding_qualname(finding);
        if (!named) {
            ++out.omitted_no_qualname;
            continue;
        }
        // The name is a view into the finding's own metadata, so the comparison has to come before
        // the move and the view must not be used after it.
        if (*named == *wanted) out.findings.push_back(std::move(finding));
    }
    return out;
}

} // namespace quillmark::mcp
