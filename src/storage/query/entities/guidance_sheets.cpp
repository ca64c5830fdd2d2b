/*
 * Reads guidance from two places: the edges that name an entity as guided, and the guidance
 * entities themselves. A sheet's fields mostly live in its properties JSON, so the statement
 * extracts them and the row decoder takes them by position. The two reads share no state and can
 * run in either order; joining their results by id is left to the caller.
 */
#include "storage/query/entities/guidance_sheets.h"

namespace quillmark::storage::query {

namespace {

constexpr std::string_view kGuidesSources = "SELECT from_id FROM edges WHERE kind = 'guides' AND to_id = ?1";

// `sheet_from_row` reads these columns by index, so the order here and the numbers there must
// change together.
constexpr std::string_view kSheets =
    "SELECT id, name, json_extract(properties, '$.scope_level'), scope_rank, "
    "json_extract(properties, '$.match_rules'), json_extract(properties, '$.content'), "
    "json_extract(properties, '$.expires'), json_extract(properties, '$.pinned'), "
    "json_extract(properties, '$.provenance'), json_extract(properties, '$.authored_at') "
    "FROM entities WHERE kind = 'guidance' ORDER BY id LIMIT ?1";

// json_extract gives the text of a JSON array; anything else (or text that does not parse)
// leaves the sheet without rules.
Result<std::optional<base::Json>> match_rules_column(const Statement& row, int index) {
    if (row.column_is_null(index)) return std::optional<base::Json>();
    auto text = row.column_opt_text(index);
    // A member of another type, such as a number, counts as no rules here and does not fail the
    // whole list, unlike the other members, whose read errors are passed on.
    if (!text.ok() || !text.value()) return std::optional<base::Json>();
    auto parsed = base::parse_json(*text.value());
    if (!parsed.ok() || !parsed.value().is_array()) return std::optional<base::Json>();
    return std::optional<base::Json>(std::move(parsed).value());
}

Result<GuidanceSheetRow> sheet_from_row(const Statement& row) {
    GuidanceSheetRow sheet;
    sheet.id = QM_TRY(read_text(row, 0));
    sheet.name = QM_TRY(read_text(row, 1));
    sheet.scope_level = QM_TRY(read_opt_text(row, 2));
    sheet.scope_rank = QM_TRY(row.column_opt_int64(3));
    sheet.match_rules = QM_TRY(match_rules_column(row, 4));
    sheet.content = QM_TRY(read_opt_text(row, 5));
    sheet.expires = QM_TRY(read_opt_text(row, 6));
    // An absent member leaves `pinned` empty, which stays distinct from a stored false: JSON true
    // and false arrive from json_extract as 1 and 0.
    if (auto pinned = QM_TRY(row.column_opt_int64(7))) sheet.pinned = *pinned != 0;
    sheet.provenance = QM_TRY(read_opt_text(row, 8));
    sheet.authored_at = QM_TRY(read_opt_text(row, 9));
    return sheet;
}

} // namespace

// The set folds several edges from the same source into one id.
Result<std::set<std::string>> guides_edge_sources(Connection& conn, std::string_view entity_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kGuidesSources));
    QM_TRY(bind_checked(*stmt, entity_id));
    std::set<std::string> out;
    while (QM_TRY(stmt->step())) out.insert(QM_TRY(read_text(*stmt, 0)));
    return out;
}

Result<Capped<GuidanceSheetRow>> guidance_sheets(Connection& conn, std::size_t limit) {
    auto stmt = QM_TRY(conn.prepare_cached(kSheets));
    QM_TRY(bind_checked(*stmt, limit_plus_one(limit)));
    return collect_capped<GuidanceSheetRow>(*stmt, limit, sheet_from_row);
}

} // namespace quillmark::storage::query
