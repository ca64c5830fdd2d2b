// The run-level fact raised when the source walk skipped entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/writer/findings_write.h"

namespace quillmark::analyze::walk {

// QKRN-INFRA-SOURCE-WALK-SKIPPED on the project anchor; its id depends only on the root and
// the skip count, so a later run skipping as many entries under the same root overwrites it.
storage::FindingRecord source_walk_skipped_finding(std::string_view project_root, std::uint64_t skipped_count,
                                                   const std::vector<std::string>& samples,
                                                   std::uint64_t omitted_count, std::string_view anchor_entity_id,
                                                   std::string_view run_id, std::string_view timestamp);

} // namespace quillmark::analyze::walk
