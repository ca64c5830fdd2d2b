// Lookups of single entities, id sets, ancestor chains and the row counts.
#include "storage/query/entities/entity_lookups.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "storage/query/entities/entity_rows.h"

namespace quillmark::storage::query {

namespace {

// Used for the single lookup and for each step of the ancestor chain. Its column list is the one
// `entities_by_ids_sql` uses, because rows of both statements are decoded by `entity_from_row`;
// the list and that reader must change together.
const std::string kEntityById = fmt::format("SELECT {} FROM entities WHERE id = ?1", kEntityColumns);

// The most parents one chain can hold. It is also what ends a cycle of parent ids: if A and B name
// each other as parent, the chain from A runs B, A, B, A and stops at 64 records.
constexpr std::size_t kAncestorBudget = 64;

Result<std::int64_t> count(Connection& conn, std::string_view sql) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(check_parameter_count(*stmt, 0));
    if (!QM_TRY(stmt->step())) return std::int64_t{0};
    return stmt->column_int64(0);
}

std::string existing_ids_sql(std::size_t count) {
    return "SELECT id FROM entities WHERE id IN (" + placeholders(count) + ")";
}

std::string entities_by_ids_sql(std::size_t count) {
    return fmt::format("SELECT {} FROM entities WHERE id IN ({})", kEntityColumns, placeholders(count));
}

} // namespace

Result<std::optional<EntityRecord>> entity_by_id(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached(kEntityById));
    QM_TRY(bind_checked(*stmt, id));
    if (!QM_TRY(stmt->step())) return std::optional<EntityRecord>{};
    return std::optional<EntityRecord>{QM_TRY(entity_from_row(*stmt))};
}

// An empty result has two causes that callers cannot tell apart: no such entity, or an entity
// whose stored hash is NULL.
Result<std::optional<std::string>> entity_content_hash(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached("SELECT content_hash FROM entities WHERE id = ?1"));
    QM_TRY(bind_checked(*stmt, id));
    if (!QM_TRY(stmt->step())) return std::optional<std::string>{};
    return QM_TRY(stmt->column_opt_text(0));
}

Result<std::int64_t> count_entities(Connection& conn) { return count(conn, "SELECT COUNT(*) FROM entities"); }

Result<std::int64_t> count_edges(Connection& conn) { return count(conn, "SELECT COUNT(*) FROM edges"); }

Result<std::int64_t> count_subsystems(Connection& conn) {
    return count(conn, "SELECT COUNT(*) FROM entities WHERE kind = 'subsystem'");
}

Result<std::set<std::string>> existing_entity_ids(Connection& conn, const std::vector<std::string>& ids) {
    std::set<std::string> out;
    QM_TRY(for_each_in_list_row(conn, existing_ids_sql, ids, [&](const Statement& row) -> Result<void> {
        // The set drops repeats, so an id listed twice in the input appears once; ids without a
        // row are simply absent.
        out.insert(QM_TRY(read_text(row, 0)));
        return base::ok();
    }));
    return out;
}

Result<std::unordered_map<std::string, EntityRecord>> entities_by_ids(Connection& conn,
                                                                      const std::vector<std::string>& ids) {
    std::unordered_map<std::string, EntityRecord> out;
    QM_TRY(for_each_in_list_row(conn, entities_by_ids_sql, ids, [&](const Statement& row) -> Result<void> {
        EntityRecord record = QM_TRY(entity_from_row(row));
        // The key is copied out first because the record holding it is moved in the next call.
        std::string id = record.id;
        out.insert_or_assign(std::move(id), std::move(record));
        return base::ok();
    }));
    return out;
}

// Follows `parent_id`, not the `contains` edges. The chain runs from the nearest parent outwards
// and leaves out the starting entity, so an unknown id and an entity without a parent both give an
// empty chain.
Result<std::vector<EntityRecord>> entity_ancestor_chain(Connection& conn, std::string_view id) {
    std::vector<EntityRecord> chain;
    auto current = QM_TRY(entity_by_id(conn, id));
    if (!current) return chain;
    std::optional<std::string> parent = current->parent_id;
    for (std::size_t budget = kAncestorBudget; parent && budget > 0; --budget) {
        auto next = QM_TRY(entity_by_id(conn, *parent));
        // A parent id with no row ends the climb without an error, keeping the ancestors found so
        // far.
        if (!next) break;
        // Must be read before the record is moved into the chain.
        parent = next->parent_id;
        chain.push_back(std::move(*next));
    }
    return chain;
}

} // namespace quillmark::storage::query
