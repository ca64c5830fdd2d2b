// The source-walk fact, with its digest id and its evidence in fixed member order.
#include "analyze/source_walk_finding.h"

#include <fmt/format.h>

#include "base/hash.h"
#include "base/json.h"

namespace quillmark::analyze {
namespace {

constexpr const char* kToolVersion = "1.2.0";

} // namespace

// The id hashes only the project root and the skipped count, so a run that skips the same number
// of entries under the same root gets the same id, whichever entries they were; samples, run id
// and timestamp change the record but not the id.
storage::FindingRecord source_walk_skipped_finding(std::string_view project_root, std::uint64_t skipped_count,
                                                   const std::vector<std::string>& samples,
                                                   std::uint64_t omitted_count, std::string_view anchor_entity_id,
                                                   std::string_view run_id, std::string_view timestamp) {
    base::Blake3Hasher hasher;
    // The zero byte keeps the two parts apart: without it root "/a1" with count 2 and root "/a"
    // with count 12 would hash the same bytes. Its length is given because a view built from the
    // bare literal would stop at the zero and be empty.
    hasher.update(project_root).update(std::string_view("\0", 1)).update(std::to_string(skipped_count));
    base::OrderedJson evidence = base::OrderedJson::object();
    evidence["error_samples"] = samples;
    evidence["errors_omitted"] = omitted_count;
    evidence["project_root"] = std::string(project_root);
    evidence["skipped_entries"] = skipped_count;
    storage::FindingRecord finding;
    finding.id = "core:finding:source-walk:" + hasher.hex();
    finding.tool = "quillmark";
    finding.tool_version = kToolVersion;
    finding.run_id = std::string(run_id);
    finding.rule_id = "QKRN-INFRA-SOURCE-WALK-SKIPPED";
    finding.kind = "defect";
    finding.severity = "WARN";
    finding.confidence = 1.0;
    finding.confidence_basis = "source tree walk";
    finding.entity_id = std::string(anchor_entity_id);
    finding.related_entities = "[]";
    // A count of 1 ends the word as "entry", a count of 3 as "entries".
    finding.message = fmt::format(
        "source tree walk skipped {} unreadable or invalid entr{}; analysis is incomplete for those paths",
        skipped_count, skipped_count == 1 ? "y" : "ies");
    finding.evidence = base::dump_compact(evidence);
    finding.properties = "{}";
    finding.supports = "[]";
    finding.supported_by = "[]";
    finding.created_at = std::string(timestamp);
    finding.updated_at = std::string(timestamp);
    return finding;
}

} // namespace quillmark::analyze
