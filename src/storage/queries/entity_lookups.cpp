// Lookups of single entities, id sets, ancestor chains and the row counts.
#include "storage/queries/entity_lookups.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "storage/queries/entity_rows.h"

namespace quillmark::storage::query {

namespace {

const std::string kEntityById = fmt::format("SELECT {} FROM entities WHERE id = ?1", kEntityColumns);

// Bounds the walk up the parents, so that parent ids forming a loop still end it, after at most 64
// ancestors.
constexpr std::size_t kAncestorBudget = 64;

Result<std::int64_t> count(Connection& conn, std::string_view sql) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(check_parameter_count(*stmt, 0));
    if (!QM_TRY(stmt->step())) return std::int64_t{0};
    return stmt->column_int64(0);
}

// One chunk of the id list through a statement with exactly one placeholder per id.
Result<void> read_existing(Statement& stmt, const std::vector<std::string>& ids, std::size_t begin,
                           std::size_t end, std::set<std::string>& out) {
    // The range is begin up to but not including end, and SQL parameters count from 1: with begin
    // = 500, ids[500] is bound to ?1.
    QM_TRY(check_parameter_count(stmt, static_cast<int>(end - begin)));
    for (std::size_t i = begin; i < end; ++i) QM_TRY(stmt.bind_text(static_cast<int>(i - begin + 1), ids[i]));
    while (QM_TRY(stmt.step())) out.insert(QM_TRY(read_text(stmt, 0)));
    return base::ok();
}

std::string existing_ids_sql(std::size_t count) {
    return "SELECT id FROM entities WHERE id IN (" + placeholders(count) + ")";
}

} // namespace

Result<std::optional<EntityRecord>> entity_by_id(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached(kEntityById));
    QM_TRY(bind_checked(*stmt, id));
    if (!QM_TRY(stmt->step())) return std::optional<EntityRecord>{};
    return std::optional<EntityRecord>{QM_TRY(entity_from_row(*stmt))};
}

// An empty result does not tell a missing entity from one stored without a hash.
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

// Returns those of the given ids that exist. Unknown ids are simply absent, and an id given twice
// appears once, even when its copies fall into different chunks, since all chunks fill the same
// set.
Result<std::set<std::string>> existing_entity_ids(Connection& conn, const std::vector<std::string>& ids) {
    std::set<std::string> out;
    // Full chunks share one cached statement; only the last, shorter one is prepared apart.
    static const std::string kFullChunk = existing_ids_sql(kInListChunk);
    // With a chunk size of n and 2n + 3 ids, two passes run the cached statement and the last
    // prepares one with 3 placeholders. An empty list runs no SQL.
    for (std::size_t begin = 0; begin < ids.size(); begin += kInListChunk) {
        const std::size_t end = std::min(ids.size(), begin + kInListChunk);
        if (end - begin == kInListChunk) {
            auto stmt = QM_TRY(conn.prepare_cached(kFullChunk));
            QM_TRY(read_existing(*stmt, ids, begin, end, out));
            continue;
        }
        Statement stmt = QM_TRY(conn.prepare(existing_ids_sql(end - begin)));
        QM_TRY(read_existing(stmt, ids, begin, end, out));
    }
    return out;
}

// Nearest parent first, without the entity itself. An unknown id and an entity without a parent
// both give an empty chain, and a parent id that matches no entity ends the chain without an
// error.
Result<std::vector<EntityRecord>> entity_ancestor_chain(Connection& conn, std::string_view id) {
    std::vector<EntityRecord> chain;
    auto current = QM_TRY(entity_by_id(conn, id));
    if (!current) return chain;
    std::optional<std::string> parent = current->parent_id;
    for (std::size_t budget = kAncestorBudget; parent && budget > 0; --budget) {
        auto next = QM_TRY(entity_by_id(conn, *parent));
        if (!next) break;
        // The parent id has to be copied out before the record is moved into the chain on the next
        // step.
        parent = next->parent_id;
        chain.push_back(std::move(*next));
    }
    return chain;
}

} // namespace quillmark::storage::query
