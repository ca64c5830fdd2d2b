// Two pure helpers of the orientation pack: the reader of its `include` list, which picks the
// dossier sections, and the tool calls it suggests an agent make next.
#pragma once

#include <optional>
#include <string>

#include "base/errors/result.h"
#include "base/json/json.h"

namespace quillmark::mcp::tools::orientation {

struct OrientationInclude {
    bool tarnwick = false;
    bool findings = false;
    bool issues = false;

    bool any() const { return tarnwick || findings || issues; }
};

// `include` of the arguments object: absent selects nothing; otherwise an array of "tarnwick",
// "findings" and "issues" (repeats allowed), compared exactly. The refusals: "include must be an
// array of strings", "each include entry must be a string", "include entries must be one of:
// tarnwick, findings, issues", for the first fault met.
base::Result<OrientationInclude> parse_orientation_include(const base::Json& arguments);

// [] without a primary id; else entity_source_get, entity_summary_preview_cost_get, then
// subsystem_member_list for a subsystem or entity_subsystem_get otherwise, and the pack of the
// first callee of `pack.neighbors.callees` when that row names an entity id.
base::Json suggested_next_reads(const base::Json& pack, const std::optional<std::string>& primary_id,
                                const std::optional<std::string>& primary_kind);

} // namespace quillmark::mcp::tools::orientation
