// The full-text hits. Joining every match to its entity before ranking costs a lookup per
// match; when the index shows that the full-text rows are keyed by their entities' rowids, the
// ranks alone are read, ordered with the id order the index knows, and only the window fetched.
#include "storage/query/search/entity_search_fulltext.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "storage/query/entities/entity_rows.h"
#include "storage/query/query_support.h"
#include "storage/query/search/entity_search_sql.h"

namespace quillmark::storage::query {

namespace {

std::string joined_sql(bool with_kind) {
    return fmt::format(
        "SELECT {} FROM entity_fts f JOIN entities e ON e.id = f.entity_id WHERE entity_fts MATCH ?1 {}"
        "ORDER BY bm25(entity_fts), e.id LIMIT ?2",
        kEntityColumnsQualified, with_kind ? "AND e.kind = ?3 " : "");
}

const std::string kJoined = joined_sql(false);
const std::string kJoinedOfKind = joined_sql(true);
constexpr std::string_view kRanks = "SELECT rowid, bm25(entity_fts) FROM entity_fts WHERE entity_fts MATCH ?1";
const std::string kRowsInOrder = fmt::format(
    "SELECT {} FROM json_each(?1) AS c CROSS JOIN entities AS e ON e.rowid = c.value ORDER BY c.key",
    kEntityColumnsQualified);

Result<std::vector<EntityRecord>> joined(Connection& conn, std::string_view pattern, std::int64_t window,
                                         const std::optional<std::string>& kind) {
    auto stmt = QM_TRY(conn.prepare_cached(kind ? kJoinedOfKind : kJoined));
    if (kind) QM_TRY(bind_checked(*stmt, pattern, window, *kind));
    else QM_TRY(bind_checked(*stmt, pattern, window));
    return collect_entities(*stmt);
}

// The window's ordinals, best rank first and ties in id order; nothing when a match has no
// entity row (then the index is not what it was built from, and the join decides).
Result<std::optional<std::vector<std::uint32_t>>> ranked(Connection& conn, const search_index::EntityTextIndex& index,
                                                         std::string_view pattern, std::size_t window,
                                                         const std::optional<std::string>& kind) {
    std::vector<std::pair<double, std::uint32_t>> hits;
    auto stmt = QM_TRY(conn.prepare_cached(kRanks));
    QM_TRY(bind_checked(*stmt, pattern));
    while (QM_TRY(stmt->step())) {
        const auto ordinal = index.ordinal_of_rowid(sqlite3_column_int64(stmt->raw(), 0));
        if (!ordinal) return std::optional<std::vector<std::uint32_t>>{};
        if (kind && !index.has_kind(*ordinal, *kind)) continue;
        hits.emplace_back(sqlite3_column_double(stmt->raw(), 1), *ordinal);
    }
    const std::size_t kept = std::min(window, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end());
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < kept; ++i) out.push_back(hits[i].second);
    return std::optional<std::vector<std::uint32_t>>{std::move(out)};
}

} // namespace

Result<std::vector<EntityRecord>> full_text_hits(Connection& conn, std::string_view pattern, std::int64_t window,
                                                 const std::optional<std::string>& kind,
                                                 const search_index::EntityTextIndex* index) {
    if (index == nullptr || !index->keyed_like_full_text()) return joined(conn, pattern, window, kind);
    const auto order = QM_TRY(ranked(conn, *index, pattern, static_cast<std::size_t>(window), kind));
    if (!order) return joined(conn, pattern, window, kind);
    RowidArray rowids;
    for (const std::uint32_t ordinal : *order) rowids.add(index->rowid(ordinal));
    auto stmt = QM_TRY(conn.prepare_cached(kRowsInOrder));
    QM_TRY(bind_checked(*stmt, rowids.text()));
    auto rows = QM_TRY(collect_entities(*stmt));
    if (rows.size() != order->size()) return joined(conn, pattern, window, kind);
    return rows;
}

} // namespace quillmark::storage::query
