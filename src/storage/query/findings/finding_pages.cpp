// The finding pages, and for the project page a per-connection order of every finding: the
// whole table sorted once into a temporary table while the index stays unchanged, so that a
// page is a range read and its count a sum over a handful of groups, instead of a sort and a
// count over every finding on each call.
#include "storage/query/findings/finding_pages.h"

#include <algorithm>
#include <array>
#include <limits>

#include "storage/query/derived_table.h"
#include "storage/query/query_support.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::storage::query {

namespace {

// Reads findings in pages with their totals, either straight from the findings table or through
// temporary tables that hold a sorted copy. project_finding_page opens a snapshot, refreshes the
// copy and takes both count and page from it, or falls back to the two direct project reads when
// the copy is not usable. The SQL texts and the binding calls share one parameter order: filters
// as kind, severity, status, then limit and offset. finding_from_row reads columns by position, so
// this list, the select list in ordered_page_sql and that function must change together.
constexpr std::string_view kFindingColumns =
    "id, tool, rule_id, kind, severity, status, message, related_entities, confidence, created_at, entity_id";

// A filter bound as NULL makes its "IS NULL" arm true and so drops out, which lets one text serve
// every combination of filters.
constexpr std::string_view kCountEntity =
    "SELECT COUNT(*) FROM findings WHERE entity_id = ?1 AND (?2 IS NULL OR kind = ?2) "
    "AND (?3 IS NULL OR severity = ?3) AND (?4 IS NULL OR status = ?4)";
// The id breaks ties between equal created_at values; without it, rows could repeat or go missing
// between pages read with different offsets.
const std::string kPageEntity = std::string("SELECT ") + std::string(kFindingColumns) +
                                " FROM findings WHERE entity_id = ?1 AND (?2 IS NULL OR kind = ?2) "
                                "AND (?3 IS NULL OR severity = ?3) AND (?4 IS NULL OR status = ?4) "
                                "ORDER BY created_at DESC, id LIMIT ?5 OFFSET ?6";

// There is no entity id here, so the filters start at ?1, one lower than in the entity texts.
constexpr std::string_view kCountProject =
    "SELECT COUNT(*) FROM findings WHERE (?1 IS NULL OR kind = ?1) AND (?2 IS NULL OR severity = ?2) "
    "AND (?3 IS NULL OR status = ?3)";
// No index orders the whole table by created_at, so the sort runs over every matching row: it
// sorts only the rowids of the page and reads the page's whole rows afterwards.
const std::string kPageProject = std::string("SELECT ") + std::string(kFindingColumns) +
                                 " FROM findings WHERE rowid IN (SELECT rowid FROM findings WHERE (?1 IS NULL OR "
                                 "kind = ?1) AND (?2 IS NULL OR severity = ?2) AND (?3 IS NULL OR status = ?3) "
                                 "ORDER BY created_at DESC, id LIMIT ?4 OFFSET ?5) ORDER BY created_at DESC, id";

// Position 1 is the first finding of the unfiltered page order. Each filter column leads one
// index that holds the page order within each value, with the other filters and the finding's
// rowid beside it, so a filtered page reads only its own entries.
constexpr std::string_view kCreateOrder =
    "CREATE TEMP TABLE IF NOT EXISTS qm_finding_order (pos INTEGER PRIMARY KEY, finding_rowid INTEGER NOT NULL, "
    "kind TEXT, severity TEXT, status TEXT);"
    "CREATE INDEX IF NOT EXISTS temp.qm_finding_order_kind ON qm_finding_order (kind, pos, severity, status, "
    "finding_rowid);"
    "CREATE INDEX IF NOT EXISTS temp.qm_finding_order_severity ON qm_finding_order (severity, pos, kind, status, "
    "finding_rowid);"
    "CREATE INDEX IF NOT EXISTS temp.qm_finding_order_status ON qm_finding_order (status, pos, kind, severity, "
    "finding_rowid);"
    "CREATE TEMP TABLE IF NOT EXISTS qm_finding_counts (kind TEXT, severity TEXT, status TEXT, n INTEGER NOT NULL);"
    "DELETE FROM temp.qm_finding_order; DELETE FROM temp.qm_finding_counts;";
// Rows are kept as rowids, not copies of the finding, so the order holds only while the findings
// table is unchanged. Inserting by position adds keys to the end of the primary key tree.
constexpr std::string_view kFillOrder =
    "INSERT INTO temp.qm_finding_order (pos, finding_rowid, kind, severity, status) SELECT row_number() OVER "
    "(ORDER BY created_at DESC, id), rowid, kind, severity, status FROM findings ORDER BY 1";
// One row per distinct combination: 900 open and 100 closed findings of the same kind and severity
// become two rows, whose sum without filters is 1000.
constexpr std::string_view kFillCounts =
    "INSERT INTO temp.qm_finding_counts (kind, severity, status, n) SELECT kind, severity, status, COUNT(*) FROM "
    "findings GROUP BY kind, severity, status";

// SUM over no rows is NULL in SQL, so COALESCE turns a filter that matches no group into 0.
constexpr std::string_view kCountOrdered =
    "SELECT COALESCE(SUM(n), 0) FROM temp.qm_finding_counts WHERE (?1 IS NULL OR kind = ?1) AND (?2 IS NULL OR "
    "severity = ?2) AND (?3 IS NULL OR status = ?3)";

// The narrowing text lands right after the table name, so it may begin with INDEXED BY or WHERE.
// The limit applies inside the subquery, so only the page's rows are looked up in findings. In
// SQLite, CROSS JOIN keeps the subquery as the outer loop, and the outer ORDER BY is needed
// because a join does not promise to keep the inner order.
std::string ordered_page_sql(std::string_view narrowing) {
    std::string out = "SELECT f.id, f.tool, f.rule_id, f.kind, f.severity, f.status, f.message, f.related_entities, "
                      "f.confidence, f.created_at, f.entity_id FROM (SELECT pos, finding_rowid FROM "
                      "temp.qm_finding_order ";
    out += narrowing;
    out += " ORDER BY pos LIMIT ?4 OFFSET ?5) AS o CROSS JOIN findings AS f ON f.rowid = o.finding_rowid ORDER BY "
           "o.pos";
    return out;
}

// One text per leading filter: kind, else severity, else status, else none.
const std::array<std::string, 4> kPageOrdered = {
    ordered_page_sql("INDEXED BY qm_finding_order_kind WHERE kind = ?1 AND (?2 IS NULL OR severity = ?2) AND "
                     "(?3 IS NULL OR status = ?3)"),
    ordered_page_sql("INDEXED BY qm_finding_order_severity WHERE severity = ?2 AND (?1 IS NULL OR kind = ?1) AND "
                     "(?3 IS NULL OR status = ?3)"),
    ordered_page_sql("INDEXED BY qm_finding_order_status WHERE status = ?3 AND (?1 IS NULL OR kind = ?1) AND "
                     "(?2 IS NULL OR severity = ?2)"),
    ordered_page_sql("WHERE (?1 IS NULL OR kind = ?1) AND (?2 IS NULL OR severity = ?2) AND (?3 IS NULL OR "
                     "status = ?3)"),
};

// Both tables are filled from the same findings, so that a total and its page agree. A failure in
// the first fill skips the second.
Result<void> fill_order(Connection& conn) {
    QM_TRY(conn.execute_batch(kFillOrder));
    return conn.execute_batch(kFillCounts);
}

// The create script ends by deleting the rows of both tables, so a fill that follows it starts
// from empty ones and positions begin at 1 again.
const DerivedTable kOrderTable{"qm_finding_order_state", kCreateOrder, fill_order};

// The first filter present picks the text, and the others are still tested within it: severity and
// status together use the severity index and check status from the same index entry. An empty
// string counts as present.
const std::string& ordered_page_text(const FindingPageFilter& filter) {
    if (filter.kind) return kPageOrdered[0];
    if (filter.severity) return kPageOrdered[1];
    if (filter.status) return kPageOrdered[2];
    return kPageOrdered[3];
}

// A plain cast could turn a huge value negative, and SQLite reads a negative LIMIT as no limit:
// 2^64 - 1 would become -1 and return every row.
std::int64_t bound(std::uint64_t value) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, kMax));
}

// Works for both the direct and the ordered page texts, since they select the same eleven columns
// in the same order.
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

// No row or a negative number gives 0, so the cast to unsigned cannot wrap.
Result<std::uint64_t> single_count(Statement& stmt) {
    if (!QM_TRY(stmt.step())) return std::uint64_t{0};
    return static_cast<std::uint64_t>(std::max<std::int64_t>(0, QM_TRY(stmt.column_int64(0))));
}

// Keeps the order of the statement. An error in any step or column read is returned in place of
// the rows gathered so far.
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

Result<ProjectFindingPage> project_finding_page(Connection& conn, const FindingPageFilter& filter,
                                              PageWindow window) {
    // Held until return, so a write between the count and the page cannot make them disagree.
    const auto snapshot = QM_TRY(ReadScope::open(conn));
    ProjectFindingPage out;
    auto ordered = refresh_derived_table(conn, kOrderTable);
    // A failed refresh and a false result are treated alike: the copy only saves time, so its
    // error is dropped and the direct reads answer.
    if (!ordered.ok() || !ordered.value()) {
        out.total = QM_TRY(count_project_findings(conn, filter));
        out.rows = QM_TRY(project_findings_page(conn, filter, window));
        return out;
    }
    {
        // The inner block releases the count statement before the page statement is prepared.
        auto count = QM_TRY(conn.prepare_cached(kCountOrdered));
        QM_TRY(bind_checked(*count, filter.kind, filter.severity, filter.status));
        out.total = QM_TRY(single_count(*count));
    }
    auto page = QM_TRY(conn.prepare_cached(ordered_page_text(filter)));
    // All five values are bound whichever text was chosen, because each of the four uses ?1 to ?5
    // with the same meaning.
    QM_TRY(bind_checked(*page, filter.kind, filter.severity, filter.status, bound(window.limit), bound(window.offset)));
    out.rows = QM_TRY(collect_findings(*page));
    return out;
}

// An id without an entity row is simply absent from the map, so callers must look ids up and not
// assume an entry.
Result<std::map<std::string, EntityLocation>> entity_locations_by_ids(Connection& conn,
                                                                      const std::vector<std::string>& ids) {
    std::map<std::string, EntityLocation> out;
    QM_TRY(for_each_in_list_row(conn, &entity_locations_sql, ids, [&](const Statement& row) -> Result<void> {
        std::string id = QM_TRY(read_text(row, 0));
        EntityLocation location;
        location.source_file_path = QM_TRY(read_opt_text(row, 1));
        location.source_line_start = QM_TRY(row.column_opt_int64(2));
        // emplace keeps the first entry, so an id listed twice still gives one location.
        out.emplace(std::move(id), std::move(location));
        return base::ok();
    }));
    return out;
}

} // namespace quillmark::storage::query
