// The facts the identity pass raises after a commit: an entity that vanished since the prior
// run, and a guidance sheet that points at such an entity.
#pragma once

#include <string>
#include <string_view>

#include "storage/writer/findings_write.h"

namespace quillmark::analyze::identity {

// QKRN-FACT-ENTITY-DELETED, id "core:finding:entity-deleted:{locator}".
storage::FindingRecord entity_deleted_finding(std::string_view locator, std::string_view run_id,
                                              std::string_view timestamp);

// QKRN-FACT-GUIDANCE-ORPHAN, id "core:finding:guidance-orphan:{sheet}:{locator}".
storage::FindingRecord guidance_orphan_finding(std::string_view sheet_id, std::string_view locator,
                                               std::string_view run_id, std::string_view timestamp);

} // namespace quillmark::analyze::identity
