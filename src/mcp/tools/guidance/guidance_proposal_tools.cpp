/*
 * Carries a guidance sheet through two separate calls, with a tracker observation as the only
 * state between them. The first call resolves the entity, renders the proposal as text and files
 * it as the observation's detail. The second fetches that observation by id, parses the detail
 * back, stores the sheet and then tries to dismiss the observation. What the renderer writes must
 * therefore stay readable by the parser. Tracker calls and the sheet write go through
 * tracker_task, whose result separates a task that failed from an operation that returned an
 * error.
 */
#include "mcp/tools/guidance/guidance_proposal_tools.h"

#include <functional>
#include <optional>

#include <fmt/format.h>

#include "base/text/root_relative.h"
#include "config/store/store_paths.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/shared/tracker_task.h"
#include "storage/guidance/guidance_proposal.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::guidance {
namespace {

using base::Json;
namespace sg = storage::guidance;

// A member of the wrong type counts as absent rather than as an error: a scope_level of 5 falls
// back to "function", and a numeric name is dropped.
std::optional<std::string> string_member(const Json& arguments, const char* name) {
    auto found = arguments.find(name);
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Json failure(ToolErrorKind kind, std::string message, bool retryable) {
    return tool_error_envelope(kind, message, retryable);
}

} // namespace

ToolOutcome propose_guidance_tool(const ToolCall& call) {
    auto entity_arg = required_string_arg(call.arguments, "entity_id");
    if (!entity_arg.ok()) return ArgumentError{entity_arg.error().message()};
    auto content = required_string_arg(call.arguments, "content");
    if (!content.ok()) return ArgumentError{content.error().message()};
    std::string scope_level = string_member(call.arguments, "scope_level").value_or("function");
    // Unlike the optional strings around it, a bad pinned value ends the call with an argument
    // error.
    auto pinned = optional_bool_arg(call.arguments, "pinned");
    if (!pinned.ok()) return ArgumentError{pinned.error().message()};
    const std::optional<std::string> name = string_member(call.arguments, "name");
    const std::optional<std::string> expires = string_member(call.arguments, "expires");
    const std::string reference(*entity_arg);

    // Only this lookup needs the index, and it only reads. The record is kept for the proposal and
    // for the observation's file and line.
    auto entity = call.server.pool.interact(
        [&](storage::Connection& conn) { return storage::query::resolve_entity_or_sei(conn, reference); });
    if (!entity.ok()) {
        ToolError error = ToolError::from_error(entity.error());
        return failure(ToolErrorKind::StorageError, "read entity for guidance proposal: " + error.message, error.retryable);
    }
    if (!*entity) return entity_not_found_envelope(reference);
    const storage::EntityRecord& record = **entity;

    sg::GuidanceProposal proposal;
    proposal.entity_id = record.id;
    proposal.content = std::string(*content);
    proposal.scope_level = std::move(scope_level);
    // An array is taken as sent, even an empty one. Only a missing or non-array match_rules gets
    // the default, a single rule that matches the resolved entity by id.
    if (auto rules = call.arguments.find("match_rules"); rules != call.arguments.end() && rules->is_array())
        proposal.match_rules.assign(rules->begin(), rules->end());
    else
        proposal.match_rules.push_back(Json{{"id", record.id}, {"type", "entity"}});
    proposal.name = name;
    proposal.pinned = pinned->value_or(false);
    proposal.expires = expires;
    // Rendering comes before the tracker check, so a proposal that cannot be rendered is reported
    // as such even when no tracker is configured.
    auto text = sg::render_guidance_proposal(proposal);
    if (!text.ok()) return failure(ToolErrorKind::StorageError, "build guidance proposal: " + text.error().message(), false);

    if (!call.server.brindlet)
        return failure(ToolErrorKind::IoError,
                       "Brindlet integration is not configured; cannot create guidance proposal observation", true);
    // Checked before the observation is built, so a call already cancelled here files nothing.
    if (call.stop.stop_requested()) return cancelled_envelope();
    federation::brindlet::NewObservation observation;
    observation.summary = fmt::format("Quillmark guidance proposal for {}", reference);
    // This text is the whole proposal as promote_guidance_tool will see it; the summary is never
    // parsed back.
    observation.detail = std::move(text).value();
    observation.priority = 2;
    observation.actor = "quillmark";
    // An entity without a source path leaves file_path unset. Otherwise the path is made relative
    // to the project root.
    if (record.source_file_path)
        observation.file_path = base::relative_to_root(call.server.project_root, *record.source_file_path);
    observation.line = record.source_line_start;
    federation::brindlet::SharedBrindletApi tracker = call.server.brindlet;
    // The lambda moves the observation out, so it can run once only; another attempt would need a
    // newly built observation.
    auto created = tracker_task<federation::brindlet::ObservationCreateResponse>(
        call, [&] { return tracker->create_observation(std::move(observation)); });
    // No value means the task itself failed, reported as Internal. A value holding an error is the
    // tracker's own failure, reported as IoError. Both are marked retryable.
    if (!created.value)
        return failure(ToolErrorKind::Internal, "create Brindlet guidance proposal task failed: " + created.failure, true);
    auto& answer = *created.value;
    if (!answer.ok())
        return failure(ToolErrorKind::IoError,
                       "create Brindlet guidance proposal observation: " + answer.error().message(), true);
    // promoted is false because nothing has been stored in the index yet; the returned
    // observation_id is what promote_guidance_tool takes.
    return ok_envelope_plain(Json{{"observation_id", answer->observation_id}, {"promoted", false}});
}

ToolOutcome promote_guidance_tool(const ToolCall& call) {
    auto id_arg = required_string_arg(call.arguments, "observation_id");
    if (!id_arg.ok()) return ArgumentError{id_arg.error().message()};
    const std::string id(*id_arg);
    if (!call.server.brindlet)
        return failure(ToolErrorKind::IoError,
                       "Brindlet integration is not configured; cannot read guidance proposal observation", true);
    if (call.stop.stop_requested()) return cancelled_envelope();
    federation::brindlet::SharedBrindletApi tracker = call.server.brindlet;

    auto looked_up = tracker_task<std::optional<federation::brindlet::ObservationRecord>>(
        call, [&] { return tracker->list_observations(id); });
    if (!looked_up.value)
        return failure(ToolErrorKind::Internal, "read Brindlet observation task failed: " + looked_up.failure, true);
    auto& observation = *looked_up.value;
    if (!observation.ok())
        return failure(ToolErrorKind::IoError,
                       fmt::format("read Brindlet observation {}: {}", id, observation.error().message()), true);
    // The lookup can succeed and still find nothing. That case is not retryable, unlike the task
    // and tracker failures above.
    if (!*observation) return failure(ToolErrorKind::NotFound, fmt::format("observation {} was not found", id), false);

    // Parsing comes before the database is touched, so an observation that is not a proposal
    // writes nothing.
    auto proposal = sg::parse_guidance_proposal((*observation)->detail);
    if (!proposal.ok())
        return failure(ToolErrorKind::StorageError,
                       fmt::format("observation {} is not a guidance proposal: {}", id, proposal.error().message()),
                       false);
    const auto database = config::store::database_path(call.server.project_root);
    // The write opens its own read-write connection from the database path instead of borrowing
    // one from the pool.
    auto written = tracker_task<sg::PromotedSheet>(
        call, [&] { return write_promoted_guidance_sheet(database, *proposal, call.server.project_root); });
    if (!written.value)
        return failure(ToolErrorKind::Internal, "write promoted guidance sheet task failed: " + written.failure, true);
    auto& promoted = *written.value;
    if (!promoted.ok()) {
        const base::Error& error = promoted.error();
        // A build failure is final, so it is marked not retryable. Other failures, such as the
        // database not opening, are marked retryable and name the sheet id.
        if (error.find<sg::PromotedSheetBuildFailed>()) // the store's own message, below the wrapper
            return failure(ToolErrorKind::StorageError, error.joined(), false);
        return failure(ToolErrorKind::StorageError,
                       fmt::format("write promoted guidance sheet {}: {}", sg::promoted_sheet_id(*proposal),
                                   error.joined()),
                       true);
    }

    // The sheet is stored whatever the dismissal does; only the flag tells.
    bool dismissed = false;
    // Dismissal comes last so that a failed write leaves the observation in place. A stop request
    // at this point skips only the dismissal, and the call still answers ok with
    // observation_dismissed false.
    if (!call.stop.stop_requested()) {
        auto dismissal =
            tracker_task<void>(call, [&] { return tracker->dismiss_observation(id, sg::kPromotionDismissReason); });
        // True only when the task ran to its end and the tracker also accepted the dismissal.
        dismissed = dismissal.value && dismissal.value->ok();
    }
    return ok_envelope_plain(Json{{"invalidated_summaries", promoted->invalidated_summaries},
                                  {"observation_dismissed", dismissed},
                                  {"observation_id", id},
                                  {"sheet_id", promoted->sheet.id}});
}

} // namespace quillmark::mcp::tools::guidance
