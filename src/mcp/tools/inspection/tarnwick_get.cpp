/*
 * Looks up the taint fact recorded for one entity. The tool function checks the `id` and runs the
 * loader on a pooled read; the loader resolves the entity and reads its fact in one read scope. An
 * entity without a fact still gets an ok envelope, and `result_kind` tells the two cases apart.
 */
#include "mcp/tools/inspection/tarnwick_get.h"

#include <string>

#include "mcp/tools/facets/taint_blob.h"
#include "mcp/tools/shared/paging/page_block.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/sqlite/read_scope.h"
#include "storage/tarnwick_taint/taint_facts.h"

namespace quillmark::mcp::tools::inspection {

namespace {

constexpr std::string_view kNoFactReason =
    "no Tarnwick taint fact is recorded for this entity; facts are populated via Brindlet Flow-B (POST "
    "/api/tarnwick/taint-facts)";

} // namespace

base::Result<base::Json> load_entity_tarnwick(storage::Connection& conn, std::string_view id) {
    const auto scope = QM_TRY(storage::ReadScope::open(conn));
    auto entity = QM_TRY(storage::query::resolve_entity_or_sei(conn, id));
    if (!entity) return entity_not_found_envelope(id);
    // The lookup takes a list of ids, so a span of length one is laid over this variable, which
    // must live through the call.
    const std::string entity_id = entity->id;
    const auto facts = QM_TRY(storage::tarnwick_taint::taint_facts_by_entity_ids(conn, std::span(&entity_id, 1)));
    base::Json result{{"entity", entity_json(conn, *entity)}};
    if (facts.empty()) {
        result["result_kind"] = "no_facts";
        result["signal"] = signal_block("tarnwick_taint_facts", kNoFactReason);
        // The key is set to null so that `tarnwick` is present in both answers. Returning here
        // also guarantees that `front()` below has an element.
        result["tarnwick"] = nullptr;
        return ok_envelope_plain(std::move(result));
    }
    result["result_kind"] = "present";
    result["tarnwick"] = facets::parsed_taint_blob(facts.front().tarnwick_json);
    return ok_envelope_plain(std::move(result));
}

ToolOutcome entity_tarnwick_get_tool(const ToolCall& call) {
    auto id = required_string_arg(call.arguments, "id");
    if (!id.ok()) return ArgumentError{id.error().message()};
    return pooled_read_envelope(call, [id = std::string(id.value())](storage::Connection& conn) {
        return load_entity_tarnwick(conn, id);
    });
}

} // namespace quillmark::mcp::tools::inspection
