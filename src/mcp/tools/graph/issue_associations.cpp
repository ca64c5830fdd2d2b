/*
 * Sorts the issues attached to a set of entities by whether each entity has changed since the
 * attachment, and builds the answer from them. An IssueClassifier carries the state: it is built
 * from the entities and their rows, fed associations, then read for the issue ids whose details
 * are wanted. Those details are attached to the rows before issue_list_result consumes the
 * classifier. A separate path turns the tracker's taint findings for one entity's source file into
 * a result that reports failures as data.
 */
#include "mcp/tools/graph/issue_associations.h"

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/shared/project_path.h"
#include "mcp/tools/shared/record_rows.h"
#include "mcp/tools/shared/tarnwick_findings.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;

// A detail that came without an id takes the one it was looked up by.
Json issue_detail_json(const federation::brindlet::IssueDetail& detail, const std::string& issue_id) {
    return Json{{"id", detail.id.empty() ? issue_id : detail.id},
                {"priority", detail.priority},
                {"status", detail.status},
                {"title", detail.title}};
}

Json to_array(std::vector<Json> rows) {
    Json out = Json::array();
    for (auto& row : rows) out.push_back(std::move(row));
    return out;
}

} // namespace

// A missing, non-string or blank `sei` is treated as none, so a blank value never becomes a lookup
// key.
std::optional<std::string> row_sei(const Json& row) {
    if (!row.is_object()) return std::nullopt;
    auto sei = row.find("sei");
    if (sei == row.end() || !sei->is_string() || base::is_blank(sei->get_ref<const std::string&>())) return std::nullopt;
    return sei->get<std::string>();
}

// Each entity can be found by its id and, when its row has one, by its SEI; both keys lead to the
// entity id, hence room for two keys per entity.
IssueClassifier new_issue_classifier(std::vector<storage::EntityRecord> entities,
                                     std::unordered_map<std::string, Json> rows_by_id) {
    IssueClassifier c;
    c.keys.reserve(2 * entities.size());
    c.records_by_id.reserve(entities.size());
    for (auto& entity : entities) {
        c.keys[entity.id] = entity.id;
        if (auto row = rows_by_id.find(entity.id); row != rows_by_id.end())
            if (auto sei = row_sei(row->second)) c.keys[*sei] = entity.id;
        // The key is copied first because the entity it comes from is moved in the same call.
        std::string id = entity.id;
        c.records_by_id.insert_or_assign(std::move(id), std::move(entity));
    }
    // Moved last, since the loop above still reads the SEIs from these rows.
    c.rows_by_id = std::move(rows_by_id);
    return c;
}

// `entity_id` is the id the association resolved to; without it the row shows the association's
// own.
Json issue_association_json(const federation::brindlet::EntityAssociation& association, const Json* entity_row,
                            const std::optional<std::string>& current_content_hash, std::string_view drift_status,
                            const std::optional<std::string>& entity_id) {
    const std::string& own = association.quillmark_entity_id;
    Json row{{"attached_at", association.attached_at},
             {"attached_by", association.attached_by},
             {"content_hash_at_attach", association.content_hash_at_attach},
             {"current_content_hash", base::optional_json(current_content_hash)},
             {"drift_status", drift_status},
             {"entity", entity_row != nullptr ? *entity_row : Json()},
             {"entity_id", entity_id.value_or(own)},
             {"issue_id", association.issue_id}};
    // Present only when the two differ, as when the issue was attached by SEI: `entity_id` then
    // holds the entity's id and this field the key as attached.
    if (entity_id && *entity_id != own) row["association_entity_id"] = own;
    return row;
}

// The count, seen ids and cap flag live in the classifier, so calling this once per batch applies
// one cap and one duplicate check across all batches.
void classify_issue_associations(IssueClassifier& c, std::vector<federation::brindlet::EntityAssociation> associations) {
    for (auto& association : associations) {
        // The flag is set only when another association arrives after the cap is reached, so
        // exactly kIssueCap issues do not count as cut. This test precedes the duplicate check, so
        // a repeated issue arriving then sets it too.
        if (c.classified >= kIssueCap) {
            c.issue_capped = true;
            return;
        }
        // The first association of an issue wins: an issue attached to two entities gives one row,
        // for whichever came first.
        if (!c.seen_issue_ids.insert(association.issue_id).second) continue;
        ++c.classified;
        auto key = c.keys.find(association.quillmark_entity_id);
        const std::string& resolved = key != c.keys.end() ? key->second : association.quillmark_entity_id;
        auto record = c.records_by_id.find(resolved);
        // The entity is not among those classified. The issue still counts towards the cap, and
        // its row keeps the id as attached.
        if (record == c.records_by_id.end()) {
            c.not_found.push_back(issue_association_json(association, nullptr, std::nullopt, "not_found", std::nullopt));
            continue;
        }
        auto row = c.rows_by_id.find(resolved);
        const Json* entity_row = row != c.rows_by_id.end() ? &row->second : nullptr;
        const auto& hash = record->second.content_hash;
        // With no current hash there is nothing to compare, so the row goes among the matched ones
        // with drift status "unknown", and a diagnostic names the entity.
        if (!hash) {
            c.diagnostics.push_back(Json{{"code", "QKRN-ENTITY-CONTENT-HASH-MISSING"}, {"entity_id", resolved}});
            c.matched.push_back(issue_association_json(association, entity_row, std::nullopt, "unknown", resolved));
            continue;
        }
        const bool same = *hash == association.content_hash_at_attach;
        (same ? c.matched : c.drifted)
            .push_back(issue_association_json(association, entity_row, hash, same ? "matched" : "drifted", resolved));
    }
}

// Rows in `not_found` are left out, so no details are gathered for them. The order is matched
// first, then drifted.
std::vector<std::string> collect_unique_issue_ids(const IssueClassifier& c) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto* rows : {&c.matched, &c.drifted})
        for (const Json& row : *rows) {
            auto id = row.find("issue_id");
            if (id == row.end() || !id->is_string()) continue;
            if (seen.insert(id->get<std::string>()).second) out.push_back(id->get<std::string>());
        }
    return out;
}

void attach_issue_details(IssueClassifier& c, const IssueDetails& details) {
    for (auto* rows : {&c.matched, &c.drifted})
        for (Json& row : *rows) {
            if (!row.is_object()) continue;
            // Set before the lookup, so each object row has an `issue` key, null when no detail
            // was obtained.
            row["issue"] = nullptr;
            auto id = row.find("issue_id");
            if (id == row.end() || !id->is_string()) continue;
            auto detail = details.find(id->get<std::string>());
            if (detail == details.end() || !detail->second) continue;
            row["issue"] = issue_detail_json(*detail->second, id->get<std::string>());
        }
}

Json issue_list_result(IssueClassifier c, bool entities_cut, std::uint64_t association_requests,
                       std::uint64_t detail_requests, Json endpoint) {
    // Taken before the rows are moved out below. Entries in `not_found` alone still give
    // "no_matches".
    const bool any = !c.matched.empty() || !c.drifted.empty();
    Json result{{"available", true},
                {"brindlet_endpoint", std::move(endpoint)},
                {"drifted", to_array(std::move(c.drifted))},
                {"matched", to_array(std::move(c.matched))},
                {"not_found", to_array(std::move(c.not_found))},
                {"result_kind", any ? "matched" : "no_matches"}};
    std::optional<std::string> reason;
    // When both limits were hit, only the issue cap is reported.
    if (c.issue_capped) reason = "issue-cap";
    else if (entities_cut) reason = "entity-cap";
    // The returned total counts each distinct issue classified, those in `not_found` included.
    Json stats{{"brindlet_detail_requests_total", detail_requests},
               {"brindlet_issues_returned_total", c.classified},
               {"brindlet_requests_total", association_requests}};
    Json envelope = ok_envelope_truncated_with_stats(std::move(result), std::move(reason), std::move(stats));
    // Diagnostics sit on the envelope beside the result, and the key is absent when there are
    // none.
    if (!c.diagnostics.empty()) envelope["diagnostics"] = to_array(std::move(c.diagnostics));
    return envelope;
}

// The same shape as an empty answer plus `reason`, so a caller can tell a failed lookup from a
// file with no findings.
Json tracker_findings_unavailable(std::string_view reason) {
    return Json{{"items", Json::array()}, {"omitted_no_qualname", 0}, {"reason", reason}, {"result_kind", "unavailable"}};
}

Json tracker_taint_findings_for_path(const federation::brindlet::BrindletApi& tracker, const std::filesystem::path& project_root,
                                     std::string_view entity_id, const std::optional<std::string>& source_file_path) {
    // An entity without a source file has nothing to look up, so the answer is "no_matches" and
    // the tracker is not asked.
    if (!source_file_path)
        return Json{{"items", Json::array()}, {"omitted_no_qualname", 0}, {"result_kind", "no_matches"}};
    auto relative = normalize_project_relative_path(project_root, *source_file_path);
    if (!relative.ok())
        return tracker_findings_unavailable(
            fmt::format("cannot normalize source_file_path for Brindlet lookup: {}", relative.error().message()));
    auto findings = tracker.findings_for_file(*relative);
    if (!findings.ok()) return tracker_findings_unavailable(findings.error().message());
    // The tracker answers for the whole file; this narrows the findings to the entity, and the
    // number omitted for lack of a qualname is passed on.
    EntityTarnwickFindings kept = filter_tarnwick_findings_by_qualname(std::move(findings).value(), entity_id);
    std::vector<std::pair<federation::brindlet::TarnwickFinding, TarnwickResolutionConfidence>> exact;
    exact.reserve(kept.findings.size());
    // Those left were selected by qualname, so each is labelled Exact for the row builder.
    for (auto& finding : kept.findings) exact.emplace_back(std::move(finding), TarnwickResolutionConfidence::Exact);
    const bool any = !exact.empty();
    return Json{{"items", to_array(tracker_taint_finding_rows(exact))},
                {"omitted_no_qualname", kept.omitted_no_qualname},
                {"result_kind", any ? "matched" : "no_matches"}};
}

} // namespace quillmark::mcp::tools::graph
