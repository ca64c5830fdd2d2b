/*
 * Reads the records for a list of ids in one query, then walks the ids to restore their order,
 * which the hash map doesn't keep.
 */
#include "mcp/catalogue/paging/entities_in_order.h"

#include "storage/queries/entity_lookups.h"

namespace quillmark::mcp::catalogue {

base::Result<EntitiesInOrder> entities_in_order(storage::Connection& conn, const std::vector<std::string>& ids) {
    EntitiesInOrder out;
    out.records = QM_TRY(storage::query::entities_by_ids(conn, ids));
    out.present.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // An id listed twice gets two entries in `present`, both pointing at the same record.
        if (auto found = out.records.find(ids[i]); found != out.records.end()) {
            out.present.push_back(&found->second);
            out.positions.push_back(i);
        }
    }
    return out;
}

base::Json bare_entity_row(const std::string& id) { return base::Json{{"id", id}, {"sei", nullptr}}; }

} // namespace quillmark::mcp::catalogue
