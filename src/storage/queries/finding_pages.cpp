/*
 * Reads findings page by page, for one entity or for the whole project, and counts the rows that
 * the same filter matches, so that a caller can show a page next to its total. Each count and page
 * pair repeats one filter condition in its SQL, and the two must change together or totals and
 * pages drift apart. Page rows go through one shared decoder that reads columns by position. A
 * separate lookup maps entity ids to their source locations.
 */
#include "storage/queries/finding_pages.h"

#include <algorithm>
#include <limits>

#include "storage/queries/query_support.h"

namespace quillmark::storage::query {

namespace {

// finding_from_row reads these by position, 0 to 10, so a column added or moved here has to be
// changed there as well.
constexpr std::string_view kFindingColumns =
    "id, tool, rule_id, kind, severity, status, message, related_entities, confidence, created_at, entity_id";

// A filter bound as NULL makes its condition true for every row, so one cached statement serves
// all filter combinations. Each parameter is named twice but bound once.
constexpr std::string_view kCountEntity =
    "SELECT COUNT(*) FROM findings WHERE entity_id = ?1 AND (?2 IS NULL OR kind = ?2) "
    "AND (?3 IS NULL OR severity = ?3) AND (?4 IS NULL OR status = ?4)";
// Rows with equal created_at are ordered by id, so that successive offsets cut the same sequence.
// SQLite sorts NULL lowest, which puts findings without a date last in this descending order.
const std::string kPageEntity = std::string("SELECT ") + std::string(kFindingColumns) +
                                " FROM findings WHERE entity_id = ?1 AND (?2 IS NULL OR kind = ?2) "
                                "AND (?3 IS NULL OR severity = ?3) AND (?4 IS NULL OR status = ?4) "
                                "ORDER BY created_at DESC, id LIMIT ?5 OFFSET ?6";

// Without the entity id the parameters move down by one: kind is ?1 here and ?2 in the entity
// statements.
constexpr std::string_view kCountProject =
    "SELECT COUNT(*) FROM findings WHERE (?1 IS NULL OR kind = ?1) AND (?2 IS NULL OR severity = ?2) "
    "AND (?3 IS NULL OR status = ?3)";
// No index orders the whole table by created_at, so the sort runs over every matching row: it
// sorts only the rowids of the page and reads the page's whole rows afterwards.
const std::string kPageProject = std::string("SELECT ") + std::string(kFindingColumns) +
                                 " FROM findings WHERE rowid IN (SELECT rowid FROM findings WHERE (?1 IS NULL OR "
                                 "kind = ?1) AND (?2 IS NULL OR severity = ?2) AND (?3 IS NULL OR status = ?3) "
                                 "ORDER BY created_at DESC, id LIMIT ?4 OFFSET ?5) ORDER BY created_at DESC, id";

// SQLite integers are signed and a negative LIMIT means no limit. A plain cast would turn
// 18446744073709551615 into -1; clamping first gives 9223372036854775807.
std::int64_t bound(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, kMax));
}

Result<FindingPageRow> finding_from_row(const Statement& row) {
    FindingPageRow f;
    f.id = QM_TRY(read_text(row, 0));
    f.tool = QM_TRY(read_opt_text(row, 1));
    f.rule_id = QM_TRY(read_opt_text(row, 2));
    f.kind = QM_TRY(read_text(row, 3));
    f.severity = QM_TRY(read_text(row, 4));
    f.status = QM_TRY(read_text(row, 5));
    f.message = QM_TRY(read_opt_text(row, 6));
    f.related_entities = QM_TRY(read_opt_text(row, 7));
    f.confidence = QM_TRY(row.column_opt_double(8));
    f.created_at = QM_TRY(read_opt_text(row, 9));
    f.entity_id = QM_TRY(read_text(row, 10));
    return f;
}

// A negative value is raised to 0 before the cast, since -1 would otherwise become a huge unsigned
// count.
Result<std::uint64_t> single_count(Statement& stmt) {
    if (!QM_TRY(stmt.step())) return std::uint64_t{0};
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, QM_TRY(stmt.column_int64(0))));
}

Result<std::vector<FindingPageRow>> collect_findings(Statement& stmt) {
    std::vector<FindingPageRow> out;
    while (QM_TRY(stmt.step())) out.push_back(QM_TRY(finding_from_row(stmt)));
    return out;
}

std::string entity_locations_sql(std::size_t count) {
    return "SELECT id, source_file_path, source_line_start FROM entities WHERE id IN (" + placeholders(count) + ")";
}

} // namespace

Result<std::uint64_t> count_entity_findings(Connection& conn, std::string_view entity_id,
                                            const FindingPageFilter& filter) {
    auto stmt = QM_TRY(conn.prepare_cached(kCountEntity));
    QM_TRY(bind_checked(*stmt, entity_id, filter.kind, filter.severity, filter.status));
    return single_count(*stmt);
}

Result<std::vector<FindingPageRow>> entity_findings_page(Connection& conn, std::string_view entity_id,
                                                         const FindingPageFilter& filter, PageWindow window) {
    auto stmt = QM_TRY(conn.prepare_cached(kPageEntity));
    QM_TRY(bind_checked(*stmt, entity_id, filter.kind, filter.severity, filter.status, bound(window.limit),
                        bound(window.offset)));
    return collect_findings(*stmt);
}

Result<std::uint64_t> count_project_findings(Connection& conn, const FindingPageFilter& filter) {
    auto stmt = QM_TRY(conn.prepare_cached(kCountProject));
    QM_TRY(bind_checked(*stmt, filter.kind, filter.severity, filter.status));
    return single_count(*stmt);
}

Result<std::vector<FindingPageRow>> project_findings_page(Connection& conn, const FindingPageFilter& filter,
                                                          PageWindow window) {
    auto stmt = QM_TRY(conn.prepare_cached(kPageProject));
    QM_TRY(bind_checked(*stmt, filter.kind, filter.severity, filter.status, bound(window.limit), bound(window.offset)));
    return collect_findings(*stmt);
}

// Ids that match no entity are missing from the map, so callers must not expect one entry per id.
Result<std::map<std::string, EntityLocation>> entity_locations_by_ids(Connection& conn,
                                                                      const std::vector<std::string>& ids) {
    std::map<std::string, EntityLocation> out;
    // QM_TRY inside the callback returns from the callback only; the outer one passes on what
    // for_each_in_list_row reports.
    QM_TRY(for_each_in_list_row(conn, &entity_locations_sql, ids, [&](const Statement& row) -> Result<void> {
        std::string id = QM_TRY(read_text(row, 0));
        EntityLocation location;
        location.source_file_path = QM_TRY(read_opt_text(row, 1));
        location.source_line_start = QM_TRY(row.column_opt_int64(2));
        // The first entry for an id stays; emplace ignores a later one.
        out.emplace(std::move(id), std::move(location));
        return base::ok();
    }));
    return out;
}

} // namespace quillmark::storage::query
