// entity_issue_list: one index read for the entity and what it contains, then one tracker
// request at a time (associations per entity, then each issue's detail once, then the
// findings of the entity's file). Tracker trouble degrades the answer; only the index read can
// fail the call.
#include "mcp/tools/graph/entity_issues.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/log/log.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/graph/issue_associations.h"
#include "mcp/tools/graph/issues_unavailable.h"
#include "mcp/tools/shared/status_blocks.h"
#include "mcp/tools/shared/tracker_task.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;

// The limit given to the containment walk; the subject itself is not counted in it.
constexpr std::size_t kContainedEntityCap = 1000;
constexpr std::string_view kLogTarget = "quillmark_mcp::tools::graph";
constexpr std::string_view kDetailNote =
    "the issue-detail enrichment failed mid-call, so `issue` is null on the affected rows; `issue_id` remains "
    "authoritative — retry or query Brindlet directly for title/status";

// The rows are keyed by entity id, so they can still be found after the records have been moved
// elsewhere.
struct IssueEntities {
    std::vector<storage::EntityRecord> records; // the subject first, then what it contains
    std::unordered_map<std::string, Json> rows;
    bool cut = false;
};

// The two layers keep two outcomes apart: an error is a failed index read, an empty optional is an
// id that names no entity. The handler answers the first with a failure envelope and the second
// with an "entity-not-found" result.
base::Result<std::optional<IssueEntities>> load_issue_entities(storage::Connection& conn, std::string_view id,
                                                               bool include_contained) {
    auto subject = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    if (!subject) return std::optional<IssueEntities>();
    IssueEntities out;
    std::vector<std::string> contained;
    if (include_contained) {
        auto walk = QM_TRY(storage::query::contained_subtree(conn, subject->id, kContainedEntityCap));
        contained = std::move(walk.items);
        out.cut = walk.truncated;
    }
    auto loaded = QM_TRY(storage::query::entities_by_ids(conn, contained));
    out.records.push_back(std::move(*subject));
    // Goes through the ids in walk order, since the loaded map is used only for lookup. An id
    // without a record is left out.
    for (const auto& child : contained)
        if (auto found = loaded.find(child); found != loaded.end()) out.records.push_back(found->second);
    std::vector<const storage::EntityRecord*> pointers;
    pointers.reserve(out.records.size());
    // The pointers are taken only after the last push_back, because a growing vector moves its
    // elements and would leave them dangling.
    for (const auto& record : out.records) pointers.push_back(&record);
    std::vector<Json> rows = entity_rows_json(conn, pointers);
    // Rows and records are paired by position, so entity_rows_json must answer in the order of the
    // pointers.
    for (std::size_t i = 0; i < rows.size() && i < out.records.size(); ++i)
        out.rows.insert_or_assign(out.records[i].id, std::move(rows[i]));
    return std::optional<IssueEntities>(std::move(out));
}

Json unavailable(Json endpoint, std::string_view reason, std::string_view message) {
    return ok_envelope_plain(brindlet_issues_result_json(std::move(endpoint), reason, message));
}

} // namespace

ToolOutcome entity_issue_list_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    auto include_contained = optional_bool_arg(call.arguments, "include_contained");
    if (!include_contained.ok()) return ArgumentError{include_contained.error().message()};

    // Built before the first early answer because each "unavailable" result carries it; whichever
    // return is reached takes it over.
    Json endpoint = tracker_endpoint_block(call.server);
    // The index is not read without a client, so an unknown id gets this answer too.
    if (!call.server.brindlet) return unavailable(std::move(endpoint), "brindlet-disabled", "Brindlet integration is disabled");
    if (call.stop.stop_requested()) return cancelled_envelope();
    const federation::brindlet::BrindletApi& tracker = *call.server.brindlet;
    const std::string subject_id(*id);

    auto read = call.server.pool.interact([&](storage::Connection& conn) {
        // Contained entities are included unless the caller passes false.
        return load_issue_entities(conn, subject_id, include_contained->value_or(true));
    });
    if (!read.ok()) return storage_failure_envelope(read.error());
    if (!*read) return unavailable(std::move(endpoint), "entity-not-found", "Quillmark entity was not found");
    IssueEntities entities = std::move(**read);

    // What is still needed of the records once the classifier owns them: each one's lookup key
    // (its SEI when it has one) and the subject's file.
    std::vector<std::string> lookup_keys;
    lookup_keys.reserve(entities.records.size());
    for (const auto& record : entities.records) {
        const auto row = entities.rows.find(record.id);
        lookup_keys.push_back(row != entities.rows.end() ? row_sei(row->second).value_or(record.id) : record.id);
    }
    // Both values are copied here because the next step moves the records away. front() is valid
    // since load_issue_entities puts the subject in first.
    const std::string primary_id = entities.records.front().id;
    const std::optional<std::string> primary_path = entities.records.front().source_file_path;

    IssueClassifier classifier = new_issue_classifier(std::move(entities.records), std::move(entities.rows));
    std::uint64_t association_requests = 0;
    for (std::size_t i = 0; i < lookup_keys.size(); ++i) {
        const std::string& key = lookup_keys[i];
        auto answer = tracker_task<std::vector<federation::brindlet::EntityAssociation>>(
            call, [&] { return tracker.entity_associations(key); });
        // Two failures are told apart: the task itself did not finish, or it finished with an
        // error from the tracker. Either one ends the call and drops the associations gathered so
        // far, so a partial list is never shown as a whole one.
        if (!answer.value)
            return unavailable(std::move(endpoint), "brindlet-client-error",
                               fmt::format("Brindlet client task failed: {}", answer.failure));
        if (!answer.value->ok())
            return unavailable(std::move(endpoint), "brindlet-unreachable", answer.value->error().message());
        ++association_requests;
        classify_issue_associations(classifier, std::move(*answer.value).value());
        if (classifier.issue_capped) break;
        // Reaching the cap counts as a cut only while entities remain to be asked. If it is
        // reached on the third of five keys, the last two are skipped and the list is marked
        // capped; if on the fifth, nothing was skipped here and the mark is not set.
        if (classifier.classified >= kIssueCap && i + 1 < lookup_keys.size()) {
            classifier.issue_capped = true;
            break;
        }
        if (call.stop.stop_requested()) return cancelled_envelope();
    }

    IssueDetails details;
    std::uint64_t detail_requests = 0;
    std::optional<std::string> detail_failure;
    for (const std::string& issue_id : collect_unique_issue_ids(classifier)) {
        // After the first failure no further request is sent, but each remaining issue still gets
        // an empty entry. With ten issues and a failure on the third, detail_requests is 3 and
        // eight issues have no detail.
        if (detail_failure) {
            details.emplace(issue_id, std::nullopt);
            continue;
        }
        auto answer = tracker_task<std::optional<federation::brindlet::IssueDetail>>(call, [&] { return tracker.issue_detail(issue_id); });
        ++detail_requests;
        if (!answer.value) {
            base::log::warn(kLogTarget, "quillmark issues_for detail task failed; degrading to issue-id-only",
                            {{"error", answer.failure}});
            detail_failure = fmt::format("detail task failed: {}", answer.failure);
            details.emplace(issue_id, std::nullopt);
        } else if (!answer.value->ok()) {
            base::log::warn(kLogTarget, "quillmark issues_for detail fetch failed; degrading to issue-id-only",
                            {{"error", answer.value->error().message()}});
            detail_failure = answer.value->error().message();
            details.emplace(issue_id, std::nullopt);
        } else {
            // The value may itself be empty: the tracker answered but had no detail. That is not a
            // failure, so the requests go on and no note is added.
            details.emplace(issue_id, std::move(*answer.value).value());
        }
    }
    // Must come before issue_list_result, which takes the classifier over.
    attach_issue_details(classifier, details);

    Json envelope = issue_list_result(std::move(classifier), entities.cut, association_requests, detail_requests,
                                      std::move(endpoint));
    // A reference into the envelope, so what is written through it below is part of the returned
    // answer.
    Json& result = envelope["result"];
    if (detail_failure) result["issue_detail_unavailable"] = Json{{"note", kDetailNote}, {"reason", *detail_failure}};

    // An SEI argument names no record by its id, so there is no file to ask about.
    if (primary_id == subject_id) {
        auto section = tracker_task<Json>(call, [&]() -> base::Result<Json> {
            return tracker_taint_findings_for_path(tracker, call.server.project_root, primary_id, primary_path);
        });
        // A task that fails here costs only this section: an unavailable block takes its place and
        // the issue list stands.
        result["tarnwick_findings"] = section.value ? std::move(*section.value).value()
                                                    : tracker_findings_unavailable(
                                                          fmt::format("tarnwick task failed: {}", section.failure));
    }
    return envelope;
}

} // namespace quillmark::mcp::tools::graph
