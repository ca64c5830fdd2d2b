// Rendering one stored finding as a row of the finding lists: the entity list's row with its
// related entities, and the project list's row with its anchoring entity.
#pragma once

#include <optional>
#include <string>

#include "base/json/json.h"
#include "storage/query/findings/finding_pages.h"

namespace quillmark::mcp::tools::inspection {

// id, tool, rule_id, kind, severity, status, message, related_entities (the stored JSON, or []
// when missing or unreadable), confidence (null unless finite), created_at.
base::Json finding_row_json(const storage::query::FindingPageRow& row);

// The shared members (no related_entities) and `entity`: {id, sei, file, line}, each null when
// unknown (a finding whose entity row is gone has no file and no line).
base::Json project_finding_row_json(const storage::query::FindingPageRow& row,
                                    const std::optional<storage::query::EntityLocation>& location,
                                    const std::optional<std::string>& sei);

} // namespace quillmark::mcp::tools::inspection
