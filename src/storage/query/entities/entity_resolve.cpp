// An entity reference that may be an SEI: followed through its alive binding to the entity at
// the binding's current locator.
#include "storage/sei/sei.h"
#include "storage/sei/sei_reads.h"
#include "storage/query/entities/entity_lookups.h"

namespace quillmark::storage::query {

Result<std::optional<EntityRecord>> resolve_entity_or_sei(Connection& conn, std::string_view reference) {
    if (!sei::is_sei(reference)) return entity_by_id(conn, reference);
    const sei::SeiLookup lookup = QM_TRY(sei::alive_binding_by_sei(conn, reference));
    const auto* alive = std::get_if<sei::Alive>(&lookup);
    if (alive == nullptr || !alive->binding.current_locator) return std::optional<EntityRecord>{};
    return entity_by_id(conn, *alive->binding.current_locator);
}

} // namespace quillmark::storage::query
