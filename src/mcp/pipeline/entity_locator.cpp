// Entity reference resolution for the graph tools.
#include "mcp/pipeline/entity_locator.h"

#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp {

base::Result<std::optional<std::string>> resolve_entity_locator_task(storage::Connection& conn,
                                                                     std::string_view reference) {
    // Finding no match is a success holding an empty optional, not an error, so callers can tell
    // an unknown reference from a storage failure.
    auto found = QM_TRY(storage::query::resolve_entity_or_sei(conn, reference));
    if (!found) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(found->id)};
}

base::Result<std::optional<std::string>> resolve_entity_locator(const McpServer& server, std::string_view reference) {
    // The pool's checkout applies the reader set-up before the lookup runs.
    const std::string copy(reference);
    // The lambda borrows `copy`, so this frame must outlive the lookup; returning interact's
    // result directly keeps it alive until the call returns.
    return server.pool.interact(
        [&copy](storage::Connection& conn) { return resolve_entity_locator_task(conn, copy); });
}

std::variant<std::string, base::Json> resolved_entity_id(const ToolCall& call, std::string_view reference) {
    if (call.stop.stop_requested()) return cancelled_envelope();
    auto resolved = resolve_entity_locator(call.server, reference);
    if (!resolved.ok()) return storage_failure_envelope(resolved.error());
    // The first star opens the Result, the second the optional. Both checks must therefore come
    // before `**resolved` below, and the failure check must come first.
    if (!*resolved) return entity_not_found_envelope(reference);
    return std::move(**resolved);
}

} // namespace quillmark::mcp
