// Taint-fact writes and the chunked IN-list reads by entity id and by SEI.
#include "storage/tarnwick_taint/taint_facts.h"

#include <algorithm>
#include <set>

#include "storage/query/query_support.h"

namespace quillmark::storage::tarnwick_taint {

namespace {

// A fact outlives its entity, so the schema no longer ties the two: a fact is written only for an
// entity that exists (no row written otherwise).
constexpr std::string_view kUpsert =
    "INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, scan_id, content_hash_at_compute, updated_at, sei) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6 WHERE EXISTS (SELECT 1 FROM entities WHERE id = ?1) ON CONFLICT(entity_id) DO UPDATE SET tarnwick_json = excluded.tarnwick_json, "
    "scan_id = excluded.scan_id, content_hash_at_compute = excluded.content_hash_at_compute, updated_at = "
    "excluded.updated_at, sei = excluded.sei";
std::string by_ids_sql(std::size_t count) {
    return "SELECT f.entity_id, f.tarnwick_json, e.source_file_path, f.sei FROM tarnwick_taint_facts f JOIN entities e "
           "ON e.id = f.entity_id WHERE f.entity_id IN (" +
           query::placeholders(count) + ")";
}

// A fact whose entity left the graph (renamed or moved away) is still found by its SEI, with the
// path of the entity its SEI names now.
std::string by_seis_sql(std::size_t count) {
    return "SELECT f.entity_id, f.tarnwick_json, COALESCE(e.source_file_path, c.source_file_path), f.sei FROM "
           "tarnwick_taint_facts f LEFT JOIN entities e ON e.id = f.entity_id LEFT JOIN sei_bindings b ON b.sei = "
           "f.sei AND b.status = 'alive' LEFT JOIN entities c ON c.id = b.current_locator WHERE f.sei IN (" +
           query::placeholders(count) + ") ORDER BY f.updated_at DESC, f.rowid DESC";
}

Result<TaintFactRow> fact_from_row(const Statement& stmt) {
    TaintFactRow row;
    row.entity_id = QM_TRY(stmt.column_text(0));
    row.tarnwick_json = QM_TRY(stmt.column_text(1));
    row.source_file_path = QM_TRY(stmt.column_opt_text(2));
    row.sei = QM_TRY(stmt.column_opt_text(3));
    return row;
}

} // namespace

std::optional<std::string> OneOrMany::into_single() && {
    if (auto* one = std::get_if<One>(&m_value)) return std::move(one->text);
    return std::nullopt;
}

Result<std::uint64_t> upsert_taint_fact(Connection& conn, const TaintFactUpsert& f) {
    auto stmt = QM_TRY(conn.prepare_cached(kUpsert));
    QM_TRY(stmt->bind_all(f.entity_id, f.tarnwick_json, f.scan_id, f.content_hash_at_compute, f.updated_at, f.sei));
    const auto changed = static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
    if (changed == 0) return foreign_key_violation();
    return changed;
}

Result<std::vector<TaintFactRow>> taint_facts_by_entity_ids(Connection& conn, std::span<const std::string> ids) {
    std::vector<TaintFactRow> out;
    QM_TRY(for_each_taint_fact_of_entity_ids(conn, ids, [&](TaintFactRow&& row) -> Result<void> {
        out.push_back(std::move(row));
        return base::ok();
    }));
    return out;
}

Result<void> for_each_taint_fact_of_entity_ids(Connection& conn, std::span<const std::string> ids,
                                               const std::function<Result<void>(TaintFactRow&&)>& on_row) {
    return query::for_each_in_list_row(conn, by_ids_sql, ids, [&](const Statement& stmt) -> Result<void> {
        return on_row(QM_TRY(fact_from_row(stmt)));
    });
}

Result<std::vector<TaintFactRow>> taint_facts_by_seis(Connection& conn, std::span<const std::string> seis) {
    // Rows come newest first, so the first row seen for an SEI is its newest fact.
    std::map<std::string, TaintFactRow> newest;
    QM_TRY(query::for_each_in_list_row(conn, by_seis_sql, seis, [&](const Statement& stmt) -> Result<void> {
        TaintFactRow row = QM_TRY(fact_from_row(stmt));
        if (row.sei && !newest.contains(*row.sei)) newest.emplace(*row.sei, std::move(row));
        return base::ok();
    }));
    std::vector<TaintFactRow> out;
    std::set<std::string> seen;
    for (const std::string& sei : seis) {
        if (!seen.insert(sei).second) continue;
        auto it = newest.find(sei);
        if (it != newest.end()) out.push_back(std::move(it->second));
    }
    return out;
}

} // namespace quillmark::storage::tarnwick_taint
