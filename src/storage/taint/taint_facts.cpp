// Taint-fact writes and the chunked IN-list reads by entity id, by SEI and of alive SEIs.
#include "storage/taint/taint_facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace quillmark::storage::tarnwick_taint {

namespace {

// Stores taint facts one at a time and reads them back for lists of keys of any length. The list
// reads share for_each_chunk, which prepares a query per chunk, binds the keys and hands each row
// to a callback; the first error from SQLite or the callback ends the read and is returned.
// Reading by SEI then reduces the rows to the newest fact for each SEI and restores the caller's
// order.
constexpr std::size_t kChunk = 500;

// An existing row is updated in place and keeps its rowid, which kBySeis uses to break ties.
constexpr std::string_view kUpsert =
    "INSERT INTO tarnwick_taint_facts (entity_id, tarnwick_json, scan_id, content_hash_at_compute, updated_at, sei) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(entity_id) DO UPDATE SET tarnwick_json = excluded.tarnwick_json, "
    "scan_id = excluded.scan_id, content_hash_at_compute = excluded.content_hash_at_compute, updated_at = "
    "excluded.updated_at, sei = excluded.sei";
// The inner join drops facts whose entity has no row. The columns must keep the order
// fact_from_row reads them in, here and in kBySeis.
constexpr std::string_view kByIds =
    "SELECT f.entity_id, f.tarnwick_json, e.source_file_path, f.sei FROM tarnwick_taint_facts f JOIN entities e ON "
    "e.id = f.entity_id WHERE f.entity_id IN ({})";
constexpr std::string_view kBySeis =
    "SELECT f.entity_id, f.tarnwick_json, e.source_file_path, f.sei FROM tarnwick_taint_facts f JOIN entities e ON "
    "e.id = f.entity_id WHERE f.sei IN ({}) ORDER BY f.updated_at DESC, f.rowid DESC";
constexpr std::string_view kAliveSeis =
    "SELECT current_locator, sei FROM sei_bindings WHERE status = 'alive' AND current_locator IN ({})";

// Runs `template_sql` once per chunk of `values` with its "{}" replaced by one "?" per value;
// `on_row` reads each row.
template <class OnRow>
Result<void> for_each_chunk(Connection& conn, std::string_view template_sql, std::span<const std::string> values,
                            OnRow&& on_row) {
    // 1200 values run as chunks of 500, 500 and 200, which keeps each statement under SQLite's
    // default limit on parameters. An empty list runs no query and succeeds.
    for (std::size_t start = 0; start < values.size(); start += kChunk) {
        const auto chunk = values.subspan(start, std::min(kChunk, values.size() - start));
        std::string marks;
        for (std::size_t i = 0; i < chunk.size(); ++i) marks += i == 0 ? "?" : ", ?";
        // Only question marks go into the text; the values are bound. As fmt parses the template,
        // it may hold no braces besides the one placeholder.
        auto stmt = QM_TRY(conn.prepare(fmt::format(fmt::runtime(template_sql), marks)));
        // SQLite numbers parameters from 1.
        for (std::size_t i = 0; i < chunk.size(); ++i) QM_TRY(stmt.bind_text(static_cast<int>(i + 1), chunk[i]));
        while (QM_TRY(stmt.step())) QM_TRY(on_row(stmt));
    }
    return base::ok();
}

Result<TaintFactRow> fact_from_row(Statement& stmt) {
    TaintFactRow row;
    row.entity_id = QM_TRY(stmt.column_text(0));
    row.tarnwick_json = QM_TRY(stmt.column_text(1));
    row.source_file_path = QM_TRY(stmt.column_opt_text(2));
    row.sei = QM_TRY(stmt.column_opt_text(3));
    return row;
}

} // namespace

// Callable only on an expiring object, because the text is moved out of it.
std::optional<std::string> OneOrMany::into_single() && {
    if (auto* one = std::get_if<One>(&m_value)) return std::move(one->text);
    return std::nullopt;
}

Result<std::uint64_t> upsert_taint_fact(Connection& conn, const TaintFactUpsert& f) {
    // The text does not change between calls, so the statement can be cached, unlike the chunked
    // reads, whose text depends on the number of values.
    auto stmt = QM_TRY(conn.prepare_cached(kUpsert));
    QM_TRY(stmt->bind_all(f.entity_id, f.tarnwick_json, f.scan_id, f.content_hash_at_compute, f.updated_at, f.sei));
    return static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
}

Result<std::vector<TaintFactRow>> taint_facts_by_entity_ids(Connection& conn, std::span<const std::string> ids) {
    std::vector<TaintFactRow> out;
    QM_TRY(for_each_taint_fact_of_entity_ids(conn, ids, [&](TaintFactRow&& row) -> Result<void> {
        out.push_back(std::move(row));
        return base::ok();
    }));
    return out;
}

// Rows come in no set order. An id repeated within a chunk yields its fact once, but repeated in
// two chunks it yields it twice.
Result<void> for_each_taint_fact_of_entity_ids(Connection& conn, std::span<const std::string> ids,
                                               const std::function<Result<void>(TaintFactRow&&)>& on_row) {
    return for_each_chunk(conn, kByIds, ids, [&](Statement& stmt) -> Result<void> { return on_row(QM_TRY(fact_from_row(stmt))); });
}

Result<std::vector<TaintFactRow>> taint_facts_by_seis(Connection& conn, std::span<const std::string> seis) {
    // Rows come newest first, so the first row seen for an SEI is its newest fact.
    std::map<std::string, TaintFactRow> newest;
    QM_TRY(for_each_chunk(conn, kBySeis, seis, [&](Statement& stmt) -> Result<void> {
        TaintFactRow row = QM_TRY(fact_from_row(stmt));
        // One query returns all the rows of an SEI, so the order within a chunk is enough to find
        // the newest. The map's key is built before the row is moved, so it is copied while the
        // row still holds the SEI.
        if (row.sei && !newest.contains(*row.sei)) newest.emplace(*row.sei, std::move(row));
        return base::ok();
    }));
    std::vector<TaintFactRow> out;
    std::set<std::string> seen;
    for (const std::string& sei : seis) {
        // The fact is moved out below, so a repeated SEI must not reach it again: b, a, b returns
        // the facts of b and a. SEIs without a fact are left out.
        if (!seen.insert(sei).second) continue;
        auto it = newest.find(sei);
        if (it != newest.end()) out.push_back(std::move(it->second));
    }
    return out;
}

Result<std::map<std::string, std::string>> alive_seis_by_locators(Connection& conn,
                                                                  std::span<const std::string> locators) {
    std::map<std::string, std::string> out;
    QM_TRY(for_each_chunk(conn, kAliveSeis, locators, [&](Statement& stmt) -> Result<void> {
        std::string locator = QM_TRY(stmt.column_text(0));
        std::string sei = QM_TRY(stmt.column_text(1));
        // If a locator has several alive bindings, the last row read wins; a locator with none is
        // missing from the map.
        out.insert_or_assign(std::move(locator), std::move(sei));
        return base::ok();
    }));
    return out;
}

} // namespace quillmark::storage::tarnwick_taint
