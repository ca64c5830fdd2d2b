/*
 * Answers membership questions between entities and subsystems. The two tool entry points check
 * their arguments, then run a query function on a pooled connection, and that function returns the
 * finished envelope. Both query functions first resolve the reference they were given and use the
 * resolved entity's id from then on. An argument error ends the call before a connection is asked
 * for.
 */
#include "mcp/tools/graph/subsystem_membership.h"

#include <fmt/format.h>

#include <string>
#include <variant>

#include "mcp/pipeline/arguments.h"
#include "mcp/pipeline/envelope.h"
#include "mcp/tools/graph/cursor_page.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/query/files/source_files.h"
#include "storage/query/entities/containment.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools::graph {
namespace {

using base::Json;

constexpr std::uint64_t kDefaultMemberLimit = 50;
constexpr std::uint64_t kMaxMemberLimit = 100;

} // namespace

Json subsystem_json(const storage::EntityRecord& subsystem) {
    return Json{{"id", subsystem.id},
                {"name", subsystem.name},
                {"properties", entity_properties_value(subsystem)},
                {"short_name", subsystem.short_name}};
}

base::Result<Json> get_entity_subsystem(storage::Connection& conn, std::string_view id) {
    auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    if (!entity) return entity_not_found_envelope(id);
    Json result{{"entity", Json{{"id", entity->id}, {"kind", entity->kind}}},
                {"subsystem", nullptr},
                {"via_module_id", nullptr}};
    // The pair holds the module the walk stopped at, then its subsystem. No pair leaves both
    // fields null, which is still an ok answer.
    auto found = QM_TRY(storage::query::nearest_subsystem(conn, entity->id));
    if (found) {
        // The subsystem may be gone since the walk found it: the statements share no transaction.
        auto subsystem = QM_TRY(storage::query::entity_by_id(conn, found->second));
        // When the row is gone, subsystem stays null while via_module_id is still filled, so one
        // field does not prove the other.
        if (subsystem) result["subsystem"] = subsystem_json(*subsystem);
        result["via_module_id"] = found->first;
    }
    return ok_envelope_plain(std::move(result));
}

base::Result<Json> list_subsystem_members(storage::Connection& conn, std::string_view id, std::uint64_t cursor,
                                          std::uint64_t limit) {
    auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    if (!entity) return entity_not_found_envelope(id);
    // The message carries the resolved id, which can differ from the reference that was sent. The
    // final false marks the error as not retryable.
    if (entity->kind != "subsystem") {
        return tool_error_envelope(ToolErrorKind::NotASubsystem,
                                   fmt::format("entity {} is kind {}", entity->id, entity->kind), false);
    }
    auto modules = QM_TRY(storage::query::subsystem_member_modules(conn, entity->id));
    // The bounds depend on the list's size, so the page is cut after the read. The loop indexes
    // modules unchecked: page.end must stay within modules.size().
    const CursorPage page = cursor_page(cursor, limit, modules.size());
    Json members = Json::array();
    for (std::size_t i = page.begin; i < page.end; ++i) {
        const auto& module = modules[i];
        // One lookup per row of the page, not per module of the subsystem. A blocked module stays
        // listed with its reason; the field is null for the others.
        auto blocked = QM_TRY(storage::query::briefing_blocked_of(conn, module.id));
        const auto* reason = std::get_if<storage::query::BriefingBlocked>(&blocked);
        members.push_back(Json{{"briefing_blocked", reason ? Json(reason->reason) : Json(nullptr)},
                               {"id", module.id},
                               {"name", module.name},
                               {"source_file_path", base::optional_json(module.source_file_path)}});
    }
    return ok_envelope_plain(Json{{"members", std::move(members)},
                                  {"next_cursor", page.next_cursor},
                                  {"subsystem", subsystem_json(*entity)},
                                  {"truncated", page.truncated}});
}

ToolOutcome entity_subsystem_get_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    return pooled_read_envelope(call, [reference = std::string(*id)](storage::Connection& conn) {
        return get_entity_subsystem(conn, reference);
    });
}

ToolOutcome subsystem_member_list_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    // id, limit and cursor are checked in this order, and only the first bad one is reported.
    auto limit = limit_arg(call.arguments, "limit", kDefaultMemberLimit, kMaxMemberLimit);
    if (!limit.ok()) return ArgumentError{limit.error().message()};
    auto cursor = parse_cursor_arg(call.arguments);
    if (!cursor.ok()) return ArgumentError{cursor.error().message()};
    return pooled_read_envelope(call, [reference = std::string(*id), offset = *cursor, page_size = *limit](storage::Connection& conn) {
        return list_subsystem_members(conn, reference, offset, page_size);
    });
}

} // namespace quillmark::mcp::tools::graph
