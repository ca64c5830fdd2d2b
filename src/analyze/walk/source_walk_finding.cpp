// The source-walk fact, with its digest id and its evidence in fixed member order.
#include "analyze/walk/source_walk_finding.h"

#include <fmt/format.h>

#include "analyze/run/finding_rows.h"
#include "base/ids/hash.h"
#include "base/json/json.h"

namespace quillmark::analyze::walk {

storage::FindingRecord source_walk_skipped_finding(std::string_view project_root, std::uint64_t skipped_count,
                                                   const std::vector<std::string>& samples,
                                                   std::uint64_t omitted_count, std::string_view anchor_entity_id,
                                                   std::string_view run_id, std::string_view timestamp) {
    base::Blake3Hasher hasher;
    hasher.update(project_root).update(std::string_view("\0", 1)).update(std::to_string(skipped_count));
    base::OrderedJson evidence = base::OrderedJson::object();
    evidence["error_samples"] = samples;
    evidence["errors_omitted"] = omitted_count;
    evidence["project_root"] = std::string(project_root);
    evidence["skipped_entries"] = skipped_count;
    return run::finding_row({.id = "core:finding:source-walk:" + hasher.hex(),
                        .rule_id = "QKRN-INFRA-SOURCE-WALK-SKIPPED",
                        .kind = "defect",
                        .severity = "WARN",
                        .confidence_basis = "source tree walk",
                        .entity_id = std::string(anchor_entity_id),
                        .message = fmt::format("source tree walk skipped {} unreadable or invalid entr{}; analysis is "
                                               "incomplete for those paths",
                                               skipped_count, skipped_count == 1 ? "y" : "ies"),
                        .evidence = base::dump_compact(evidence)},
                       run_id, timestamp);
}

} // namespace quillmark::analyze::walk
