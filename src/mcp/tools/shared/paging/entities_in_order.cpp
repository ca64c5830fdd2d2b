/*
 * Loads the entities of a list of ids in one read and lays out a row for each id in its original
 * place. Bare rows fill the slots first, then the rendered rows of the entities found replace them
 * by position.
 */
#include "mcp/tools/shared/paging/entities_in_order.h"

#include "mcp/tools/shared/entity_json.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::mcp::tools {

base::Result<EntitiesInOrder> entities_in_order(storage::Connection& conn, const std::vector<std::string>& ids) {
    EntitiesInOrder out;
    out.records = QM_TRY(storage::query::entities_by_ids(conn, ids));
    out.present.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto found = out.records.find(ids[i]); found != out.records.end()) {
            // `present` and `positions` grow together, so entry i of both describes one entity; a
            // repeated id gets an entry per occurrence.
            out.present.push_back(&found->second);
            out.positions.push_back(i);
        }
    }
    return out;
}

base::Json bare_entity_row(const std::string& id) { return base::Json{{"id", id}, {"sei", nullptr}}; }

base::Result<std::vector<base::Json>> entity_rows_in_order(storage::Connection& conn,
                                                           const std::vector<std::string>& ids,
                                                           const RowDecorator& decorate) {
    const auto found = QM_TRY(entities_in_order(conn, ids));
    std::vector<base::Json> out;
    out.reserve(ids.size());
    for (const auto& id : ids) {
        out.push_back(bare_entity_row(id));
        // Runs for every id, found or not. A found id is decorated again below on its rendered
        // row, so `decorate` must tolerate two calls for it, the first with null.
        if (decorate) decorate(out.back(), nullptr);
    }
    auto rendered = entity_rows_json(conn, found.present);
    for (std::size_t i = 0; i < rendered.size(); ++i) {
        if (decorate) decorate(rendered[i], found.present[i]);
        out[found.positions[i]] = std::move(rendered[i]);
    }
    return out;
}

} // namespace quillmark::mcp::tools
