// Which of the tracker's taint findings for a file belong to one entity: a finding names its
// entity by qualified name in its metadata, and only an exact match of the id's qualified-name
// segment counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "federation/brindlet/brindlet_api.h"

namespace quillmark::mcp {

// How surely a finding was tied to its entity.
enum class TarnwickResolutionConfidence { Exact, Heuristic, None };

// "exact", "heuristic" or "none" as a JSON string.
base::Json tarnwick_resolution_confidence_label(TarnwickResolutionConfidence confidence);

// The string `metadata.tarnwick.qualname` of the finding, viewed in it; nothing when either
// member is missing or the name is not a string.
std::optional<std::string_view> tarnwick_finding_qualname(const federation::brindlet::TarnwickFinding& finding);

struct EntityTarnwickFindings {
    std::vector<federation::brindlet::TarnwickFinding> findings; // kept, in the tracker's order
    std::uint64_t omitted_no_qualname = 0;             // findings that name no entity at all
};

// Keeps the findings whose qualified name equals the entity id's qualified-name segment. A
// finding without a qualified name is dropped and counted; one naming another entity is dropped
// without counting. An id without the segment keeps nothing and counts nothing.
EntityTarnwickFindings filter_tarnwick_findings_by_qualname(std::vector<federation::brindlet::TarnwickFinding> findings,
                                                            std::string_view entity_id);

} // namespace quillmark::mcp
