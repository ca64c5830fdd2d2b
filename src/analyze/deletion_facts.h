// The facts the identity pass raises after a commit: an entity that vanished since the prior
// run, and a guidance sheet that points at such an entity.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "storage/findings_write.h"

namespace quillmark::analyze {

// The fields every post-run fact shares: tool "quillmark" 1.2.0, kind "fact", properties "{}",
// no supports, created and updated at `timestamp`; `evidence` is written compact and sorted.
struct FactFields {
    std::string id;
    std::string rule_id;
    std::string severity;
    double confidence = 1.0;
    std::string confidence_basis;
    std::string entity_id;
    std::string related_entities; // JSON array text
    std::string message;
    base::Json evidence;
};
storage::FindingRecord fact_finding(FactFields fields, std::string_view run_id, std::string_view timestamp);

// QKRN-FACT-ENTITY-DELETED, id "core:finding:entity-deleted:{locator}".
storage::FindingRecord entity_deleted_finding(std::string_view locator, std::string_view run_id,
                                              std::string_view timestamp);

// QKRN-FACT-GUIDANCE-ORPHAN, id "core:finding:guidance-orphan:{sheet}:{locator}".
storage::FindingRecord guidance_orphan_finding(std::string_view sheet_id, std::string_view locator,
                                               std::string_view run_id, std::string_view timestamp);

} // namespace quillmark::analyze
