// The orientation pack's arguments, the inner bodies it awaits and the packet it joins.
#include "mcp/tools/orientation/orientation_pack.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "mcp/tools/inspection/finding_lists.h"
#include "mcp/tools/inspection/tarnwick_get.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/graph/entity_issues.h"
#include "mcp/tools/orientation/orientation_core.h"
#include "mcp/tools/shared/entity_json.h"
#include "mcp/tools/orientation/pack_helpers.h"
#include "mcp/tools/shared/status_blocks.h"
#include "mcp/tools/shared/summary_policy.h"
#include "mcp/tools/status/llm_policy_block.h"
#include "mcp/tools/summary/summary_lookup.h"
#include "storage/query/files/source_paths.h"

namespace quillmark::mcp::tools::orientation {
namespace {

using base::Json;

// Answers each wrong mix of the two forms: `entity` beside `file` or `line`, `file` without
// `line`, `line` without `file`, and none of the three.
constexpr const char* kFormRefusal = "provide exactly one of: `entity` (id), or `file` + `line`";
constexpr const char* kBoundsReason = "orientation-pack-bounds";

constexpr const char* kNoPrimaryWarning =
    "No entity spans this location; only the enclosing scope (if any) is reported \u2014 not a guaranteed absence "
    "of code.";
constexpr const char* kStaleWarning =
    "Index is stale: at least one ingested source file is newer than the last analyze run. Re-run `quillmark "
    "analyze`.";
// `warnings` fills the one placeholder with the section's own reason. The text is parsed by fmt at
// run time, so a second placeholder would throw there instead of failing the build.
constexpr const char* kIssuesWarning =
    "Brindlet issues unavailable ({}); the related-issues section is empty for lack of data, not lack of issues.";
constexpr const char* kNeighboursCutWarning = "Some neighbor lists were truncated; see `omitted` for counts.";
constexpr const char* kPathsCutWarning =
    "Execution paths were truncated; see `omitted.execution_paths_truncation_reason`.";

// A string of at least one byte; anything else counts as not given.
bool text_given(const Json& arguments, const char* name) {
    // The type test has to come before `get_ref`, which throws when the value is not a string. An
    // empty `entity` beside a usable `file` and `line` therefore still selects the by-file-line
    // form.
    auto found = arguments.find(name);
    return found != arguments.end() && found->is_string() && !found->get_ref<const std::string&>().empty();
}

// The core's request from the arguments, or how the call ends before the index is read.
std::variant<OrientationCoreRequest, ToolOutcome> core_request(const ToolCall& call) {
    const Json& arguments = call.arguments;
    const bool entity = text_given(arguments, "entity");
    const bool file = text_given(arguments, "file");
    // Presence alone counts here, whatever the type: a null `line` beside `entity` is still a
    // mixed form, while a `line` of the wrong type beside `file` gets past the form test and is
    // refused by `required_i64_arg` with its own message.
    const bool line = arguments.contains("line");
    OrientationCoreRequest request;
    request.project_root = call.server.project_root;
    request.edge_cap = call.server.execution_path_max_edges;
    request.path_cap = call.server.execution_path_max_paths;
    if (entity) {
        if (file || line) return ToolOutcome{ArgumentError{kFormRefusal}};
        request.lookup = OrientationLookup::ByEntity;
        request.entity = arguments.at("entity").get<std::string>();
        return request;
    }
    if (!file || !line) return ToolOutcome{ArgumentError{kFormRefusal}};
    auto number = required_i64_arg(arguments, "line");
    if (!number.ok()) return ToolOutcome{ArgumentError{number.error().message()}};
    // Lines count from 1, so 0 and negative numbers are refused before the path is looked at.
    if (number.value() < 1) return ToolOutcome{ArgumentError{"line must be a positive integer"}};
    auto path = storage::query::project_relative_path(call.server.project_root,
                                                      arguments.at("file").get_ref<const std::string&>());
    // An unusable path ends the call with an envelope, not an argument error, unlike the refusals
    // above.
    if (!path.ok()) return ToolOutcome{invalid_path_envelope(path.error())};
    request.lookup = OrientationLookup::ByFileLine;
    request.line = number.value();
    request.file = std::move(path).value();
    return request;
}

// What an inner body answered: refused (an argument error), or its envelope's `result`, which
// may be missing.
struct InnerAnswer {
    bool refused = false;
    std::optional<Json> result;
};

// Runs another tool's handler directly, with this call's server and stop token and only the
// arguments replaced. The body is finished when this returns, so the sections are gathered
// strictly one after another.
InnerAnswer await_inner(const ToolCall& call, ToolHandler body, const Json& arguments) {
    ToolOutcome outcome = body(ToolCall{call.server, arguments, call.stop});
    if (std::holds_alternative<ArgumentError>(outcome)) return {true, std::nullopt};
    Json& envelope = std::get<Json>(outcome);
    if (!envelope.is_object() || !envelope.contains("result")) return {};
    return {false, std::move(envelope["result"])};
}

// The issues body's answer split in two: `tarnwick_findings` is lifted out so that the packet can
// show it at its top level instead of inside `issues`.
struct IssuesSection {
    Json issues;
    std::optional<Json> tarnwick_findings;
};

IssuesSection issues_section(const ToolCall& call, const std::optional<std::string>& primary_id) {
    // Without a primary there is no id to ask about, so the inner body is not run. The `available`
    // false set here also makes `warnings` add its issues line.
    if (!primary_id) return {Json{{"available", false}, {"reason", "no primary entity at this location"}}, std::nullopt};
    const Json arguments{{"id", *primary_id}, {"include_contained", false}};
    InnerAnswer answer = await_inner(call, graph::entity_issue_list_tool, arguments);
    if (answer.refused) return {Json{{"available", false}, {"reason", "issues lookup failed"}}, std::nullopt};
    // A missing result becomes null. As null is not an object, nothing is lifted from it and
    // `warnings` says nothing about it.
    IssuesSection out{answer.result.value_or(nullptr), std::nullopt};
    if (out.issues.is_object())
        if (auto findings = out.issues.find("tarnwick_findings"); findings != out.issues.end()) {
            // The value is moved out before the erase, which destroys the element and invalidates
            // the iterator.
            out.tarnwick_findings = std::move(*findings);
            out.issues.erase(findings);
        }
    return out;
}

// The two unavailable forms cover a missing primary and a refused lookup. Otherwise the inner
// result is passed on as it came, with null for a missing one.
Json dossier_tarnwick(const ToolCall& call, const std::optional<std::string>& primary_id) {
    if (!primary_id) return Json{{"available", false}, {"reason", "no primary entity"}};
    InnerAnswer answer = await_inner(call, tools::inspection::entity_tarnwick_get_tool, Json{{"id", *primary_id}});
    if (answer.refused) return Json{{"available", false}, {"reason", "tarnwick lookup failed"}};
    return answer.result.value_or(nullptr);
}

Json dossier_findings(const ToolCall& call, const std::optional<std::string>& primary_id) {
    const Json unavailable{{"available", false}, {"findings", Json::array()}};
    if (!primary_id) return unavailable;
    // The first page with the findings tool's own defaults.
    InnerAnswer answer = await_inner(call, tools::inspection::entity_finding_list_tool, Json{{"id", *primary_id}});
    if (answer.refused) return unavailable;
    // An answer without a result gives an empty list with no `available` key, which keeps it apart
    // from the unavailable form used for a missing primary or a refusal.
    if (!answer.result) return Json{{"findings", Json::array()}};
    Json section = std::move(*answer.result);
    // `entity` is dropped because the section was asked for by the primary's id and sits in that
    // entity's packet.
    if (section.is_object()) section.erase("entity");
    return section;
}

// A cached summary under the session's summary model that has not outlived its maximum age. A
// failed lookup, or an entity no summary applies to, has none.
bool summary_available(const ToolCall& call, const std::optional<std::string>& primary_id) {
    // A requested stop skips the lookup and reads as no summary; it does not cancel the packet.
    if (!primary_id || call.stop.stop_requested()) return false;
    // One reading of the clock serves both the lookup and the age test, so the two cannot disagree
    // about the present moment.
    const std::string now = call.server.clock->now_text();
    auto lookup = summary::load_summary_cache_row(call.server, *primary_id, summary_model_id(call.server), now);
    if (!lookup.ok()) return false;
    const auto* ready = std::get_if<summary::Ready>(&lookup.value());
    // `Ready` alone is not enough: it can come without a cached row, and the age test below needs
    // that row's creation time.
    if (!ready || !ready->cached) return false;
    return !cache_row_expired(ready->cached->created_at, now, cache_max_age_days(call.server));
}

// Holds a section for each name in the include list, plus `summary_available`, which is set
// whatever was chosen. The issues are passed in already fetched, so choosing them runs no second
// lookup; they are copied, since the packet also shows them at its top level.
Json dossier(const ToolCall& call, const OrientationInclude& include, const std::optional<std::string>& primary_id,
             const Json& issues) {
    Json out = Json::object();
    if (include.tarnwick) out["tarnwick"] = dossier_tarnwick(call, primary_id);
    if (include.findings) out["findings"] = dossier_findings(call, primary_id);
    if (include.issues) out["issues"] = issues;
    out["summary_available"] = summary_available(call, primary_id);
    return out;
}

// True as soon as one count is above zero: counts of 0, 0 and 4 give true, all zeros or an empty
// object give false. Entries that are not integers are passed over.
bool any_bucket_cut(const Json& omitted) {
    for (const auto& [name, count] : omitted.items())
        if (count.is_number_integer() && count.get<std::int64_t>() > 0) return true;
    return false;
}

// Order is fixed: no primary, stale index, issues unavailable, neighbours cut, paths cut. Several
// can apply at once; a line that no entity spans gives the first and also the issues warning,
// whose reason is then "no primary entity at this location".
Json warnings(const OrientationCoreResult& core, const Json& issues, bool buckets_cut) {
    Json out = Json::array();
    if (!core.primary_id) out.push_back(kNoPrimaryWarning);
    if (core.stale) out.push_back(kStaleWarning);
    if (issues.is_object()) {
        auto available = issues.find("available");
        // Only an explicit `available` of false warns. A section without the key, or with one that
        // is not a boolean, counts as answered.
        if (available != issues.end() && available->is_boolean() && !available->get<bool>()) {
            auto reason = issues.find("reason");
            const std::string shown =
                reason != issues.end() && reason->is_string() ? reason->get<std::string>() : "unavailable";
            out.push_back(fmt::format(fmt::runtime(kIssuesWarning), shown));
        }
    }
    if (buckets_cut) out.push_back(kNeighboursCutWarning);
    if (core.truncation_reason) out.push_back(kPathsCutWarning);
    return out;
}

// Takes the core by value so that its body, freshness and counts can be moved into the packet.
// Whatever is still needed from a part must be read before that part is moved.
Json packet_envelope(const ToolCall& call, const OrientationInclude& include, OrientationCoreResult core) {
    // Tested first because a blocked core has a null body and may lack a primary too; the tests
    // below would take it for an unknown id or build a packet from nothing.
    if (core.briefing_blocked_reason) {
        Json refusal = briefing_blocked_result(*core.briefing_blocked_reason);
        refusal["result"]["primary_entity"] = nullptr;
        return refusal;
    }
    // Only the by-id form fails here. A file and line without an entity goes on to a normal packet
    // that carries a warning.
    if (!core.primary_id && core.by_id)
        return tool_error_envelope(ToolErrorKind::EntityNotFound, "no entity with the given id", false);

    // Fetched before the dossier, which reuses this section, and fetched even when the include
    // list does not name issues.
    IssuesSection issues = issues_section(call, core.primary_id);
    std::optional<Json> folded;
    if (include.any()) folded = dossier(call, include, core.primary_id, issues.issues);
    // Read while `core.omitted` still holds nothing but bucket counts, and before it is moved away
    // below.
    const bool buckets_cut = any_bucket_cut(core.omitted);

    Json packet = std::move(core.body);
    // Looks for the first callee in the packet itself, so the core's body has to be in place
    // already.
    packet["suggested_next_reads"] = suggested_next_reads(packet, core.primary_id, core.primary_kind);
    // Must run before the next step moves the issues section away, or its reason would be lost.
    packet["warnings"] = warnings(core, issues.issues, buckets_cut);
    packet["issues"] = std::move(issues.issues);
    if (issues.tarnwick_findings) packet["tarnwick_findings"] = std::move(*issues.tarnwick_findings);
    if (folded) packet["dossier"] = std::move(*folded);
    packet["health"] = Json{{"brindlet", tracker_endpoint_block(call.server)},
                            {"index", std::move(core.freshness)},
                            {"llm", status::llm_policy_block(call.server)},
                            {"sei", {{"populated", core.sei_populated}, {"supported", true}}}};
    Json omitted = std::move(core.omitted);
    // Set on every packet, so a reader finds the flag even when no path was cut.
    omitted["execution_paths_truncated"] = core.truncation_reason.has_value();
    omitted["execution_paths_truncation_reason"] = base::optional_json(core.truncation_reason);
    packet["omitted"] = std::move(omitted);

    // Either kind of cut marks the envelope with the same reason; which one it was shows in
    // `omitted` and the warnings.
    const bool bounded = buckets_cut || core.truncation_reason.has_value();
    return ok_envelope(std::move(packet), bounded ? std::optional<std::string>(kBoundsReason) : std::nullopt);
}

} // namespace

// Arguments are judged completely before any read: the include list, then the target. After that
// comes the core, and only a core that succeeded leads to the inner bodies.
ToolOutcome entity_orientation_pack_get_tool(const ToolCall& call) {
    // A bad include list is refused before the target is judged.
    auto include = parse_orientation_include(call.arguments);
    if (!include.ok()) return ArgumentError{include.error().message()};
    auto request = core_request(call);
    if (auto* ended = std::get_if<ToolOutcome>(&request)) return std::move(*ended);

    // The stop is checked once the arguments are good, so a faulty call is still told what is
    // wrong with it.
    if (call.stop.stop_requested()) return cancelled_envelope();
    // The core's connection is back in the pool when this returns, so none is held here while the
    // inner bodies run.
    auto core = orientation_core_task(call.server.pool, std::get<OrientationCoreRequest>(request));
    if (!core.ok()) return storage_failure_envelope(core.error());
    return packet_envelope(call, include.value(), std::move(core).value());
}

} // namespace quillmark::mcp::tools::orientation
