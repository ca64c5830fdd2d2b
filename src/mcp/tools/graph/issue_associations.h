// The tracker's issue associations of looked-up entities, filed against the index: matched
// (the entity's content hash is the one recorded at attach time), drifted (it is not), unknown
// (the index holds no hash) or not found (no looked-up entity has that id). Each issue is filed
// once, and filing stops after 100 distinct issues.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/json/json.h"
#include "federation/brindlet/brindlet_api.h"
#include "storage/records.h"

namespace quillmark::mcp::tools::graph {

inline constexpr std::uint64_t kIssueCap = 100;

struct IssueClassifier {
    std::vector<base::Json> matched; // "matched" and "unknown" rows
    std::vector<base::Json> drifted;
    std::vector<base::Json> not_found;
    std::vector<base::Json> diagnostics;
    std::unordered_map<std::string, storage::EntityRecord> records_by_id;
    std::unordered_map<std::string, base::Json> rows_by_id;
    std::unordered_map<std::string, std::string> keys; // entity id or SEI -> entity id
    std::unordered_set<std::string> seen_issue_ids;
    std::uint64_t classified = 0;
    bool issue_capped = false;
};

// The SEI of an entity row when it holds one that is not blank; nothing otherwise.
std::optional<std::string> row_sei(const base::Json& row);

IssueClassifier new_issue_classifier(std::vector<storage::EntityRecord> entities,
                                     std::unordered_map<std::string, base::Json> rows_by_id);

// Files one answer of the tracker, in its order.
void classify_issue_associations(IssueClassifier& classifier, std::vector<federation::brindlet::EntityAssociation> associations);

// `association_entity_id` only when `entity_id` is given and differs from the association's.
base::Json issue_association_json(const federation::brindlet::EntityAssociation& association, const base::Json* entity_row,
                                  const std::optional<std::string>& current_content_hash, std::string_view drift_status,
                                  const std::optional<std::string>& entity_id);

// The issue ids of the matched rows, then the drifted ones, each once, in first-seen order.
std::vector<std::string> collect_unique_issue_ids(const IssueClassifier& classifier);

using IssueDetails = std::unordered_map<std::string, std::optional<federation::brindlet::IssueDetail>>;

// Sets `issue` on every matched and drifted row: {id, priority, status, title}, or null.
void attach_issue_details(IssueClassifier& classifier, const IssueDetails& details);

// The ok envelope of the issues answer ("issue-cap" before "entity-cap").
base::Json issue_list_result(IssueClassifier classifier, bool entities_cut, std::uint64_t association_requests,
                             std::uint64_t detail_requests, base::Json endpoint);

// {items: [], omitted_no_qualname: 0, reason, result_kind: "unavailable"}.
base::Json tracker_findings_unavailable(std::string_view reason);

// The `tarnwick_findings` section for an entity: the tracker's findings of its source file
// that name it (one tracker lookup), or the unavailable form saying why they cannot be read.
base::Json tracker_taint_findings_for_path(const federation::brindlet::BrindletApi& tracker,
                                           const std::filesystem::path& project_root, std::string_view entity_id,
                                           const std::optional<std::string>& source_file_path);

} // namespace quillmark::mcp::tools::graph
