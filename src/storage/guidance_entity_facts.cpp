// Narrow reads of entity facts for guidance matching and rule resolution.
#include "storage/guidance_entity_facts.h"

namespace quillmark::storage::guidance {
namespace {

// The ancestry walk dedups (id, depth) pairs, so an entity with several `contains` parents
// cannot multiply the rows on the way up.
constexpr std::string_view kNearestSubsystem =
    "WITH RECURSIVE ancestors(id, depth) AS ( SELECT ?1, 0 UNION SELECT parent.from_id, ancestors.depth + 1 "
    "FROM edges parent JOIN ancestors ON parent.to_id = ancestors.id WHERE parent.kind = 'contains' AND "
    "ancestors.depth < ?2 ) SELECT sub.to_id FROM ancestors JOIN entities m ON m.id = ancestors.id AND "
    "m.kind = 'module' JOIN edges sub ON sub.kind = 'in_subsystem' AND sub.from_id = m.id JOIN entities s ON "
    "s.id = sub.to_id AND s.kind = 'subsystem' ORDER BY ancestors.depth, sub.to_id LIMIT 1";

// The answer is whether the query yields a row. A failing statement comes back as an error, not as
// false.
Result<bool> entity_exists(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT 1 FROM entities WHERE id = ?1"));
    QM_TRY(stmt->bind_all(entity_id));
    return stmt->step();
}

} // namespace

// An unknown id gives an empty optional, while a known entity whose source_file_path is NULL gives
// facts with an empty path. Callers can therefore tell a missing entity from one without a file.
Result<std::optional<EntityKindAndPath>> entity_kind_and_path(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT kind, source_file_path FROM entities WHERE id = ?1"));
    QM_TRY(stmt->bind_all(entity_id));
    if (!QM_TRY(stmt->step())) return std::optional<EntityKindAndPath>{};
    EntityKindAndPath facts;
    facts.kind = QM_TRY(stmt->column_text(0));
    facts.source_file_path = QM_TRY(stmt->column_opt_text(1));
    return std::optional<EntityKindAndPath>{std::move(facts)};
}

// An untagged entity and an unknown id both give an empty set, so this read can't serve as an
// existence check.
Result<std::set<std::string>> entity_tag_set(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT tag FROM entity_tags WHERE entity_id = ?1"));
    QM_TRY(stmt->bind_all(entity_id));
    std::set<std::string> tags;
    while (QM_TRY(stmt->step())) tags.insert(QM_TRY(stmt->column_text(0)));
    return tags;
}

Result<std::optional<std::string>> nearest_subsystem_id(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kNearestSubsystem));
    // Rows at depth 0 to 31 are expanded, so the walk reaches ancestors up to 32 steps up. The
    // bound also ends a cycle of `contains` edges: each lap gives the same ids a new depth, which
    // the dedup doesn't catch.
    QM_TRY(stmt->bind_all(entity_id, kContainsAncestryMaxDepth));
    // The joins drop modules without a subsystem, so the walk passes over them to a farther
    // module. No row means that no module within the bound has one.
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    return std::optional<std::string>{QM_TRY(stmt->column_text(0))};
}

Result<std::optional<std::string>> resolve_entity_reference(Connection& conn, std::string_view reference) {
    std::string id(reference);
    // The prefix alone decides the route: text with it is looked up only as a binding and never
    // tried as an entity id.
    if (reference.starts_with(kSeiPrefix)) {
        auto stmt = QM_TRY(
            conn.prepare_cached("SELECT current_locator FROM sei_bindings WHERE sei = ?1 AND status = 'alive'"));
        QM_TRY(stmt->bind_all(reference));
        if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
        auto locator = QM_TRY(stmt->column_opt_text(0));
        if (!locator) return std::optional<std::string>{};
        id = std::move(*locator);
    }
    // Both routes pass through this check, because an alive binding can hold a locator that has no
    // row in `entities`.
    if (!QM_TRY(entity_exists(conn, id))) return std::optional<std::string>{};
    return std::optional<std::string>{std::move(id)};
}

} // namespace quillmark::storage::guidance
