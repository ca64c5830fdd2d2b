// Lists of typed records turned into JSON rows for other tools: the unresolved call sites of a
// caller (for the inferred-calls prompt), the tracker's taint findings kept for an entity, and
// the plug-ins whose entities the dead-code survey leaves out. None reads the index or fails.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "federation/brindlet/brindlet_api.h"
#include "mcp/tools/shared/tarnwick_findings.h"
#include "storage/query/edges/unresolved_calls.h"

namespace quillmark::mcp {

// One row per site, in input order: callee_expr, caller_content_hash, caller_entity_id,
// site_key, site_ordinal, source_byte_end, source_byte_start, source_file_id (or null).
std::vector<base::Json> unresolved_site_rows(const std::vector<storage::query::UnresolvedCallSiteRow>& sites);

// One row per finding, in input order: fingerprint, line_end, line_start, message,
// resolution_confidence, rule_id, severity, status (null when absent) and `tarnwick`, a copy of
// the metadata member of that name (null without it).
std::vector<base::Json> tracker_taint_finding_rows(
    const std::vector<std::pair<federation::brindlet::TarnwickFinding, TarnwickResolutionConfidence>>& findings);

// One row per plug-in, by plug-in id: entities_excluded, plugin and the reason text.
std::vector<base::Json> plugins_without_roots_rows(std::map<std::string, std::uint64_t> excluded);

} // namespace quillmark::mcp
