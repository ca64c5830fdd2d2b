// The guidance sheet rows of `entities`: the id rule, create, upsert, get, list and delete.
#include "storage/guidance/guidance_store.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "storage/query/query_support.h"
#include "storage/sqlite/errors.h"

namespace quillmark::storage::guidance {
namespace {

using query::invalid_query;

// The column order is the one decode_guidance_sheet_row reads by index, 0 to 7. The space at the
// end separates the WHERE clause that callers append.
constexpr std::string_view kColumns =
    "SELECT id, name, short_name, scope_level, properties, scope_rank, created_at, updated_at FROM entities ";

// Ends in a space because write_sheet appends the conflict clause. `scope_level` and `scope_rank`,
// which kColumns reads back, are not written here. SQLite keeps 'now' fixed within one step, so a
// new row gets equal created_at and updated_at.
constexpr std::string_view kInsert =
    "INSERT INTO entities (id, plugin_id, kind, name, short_name, properties, created_at, updated_at) "
    "VALUES (?1, 'core', 'guidance', ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ','now'), "
    "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ";

// Writes the sheet with the given conflict clause; the number of rows changed.
Result<std::int64_t> write_sheet(Connection& conn, const NewGuidanceSheet& sheet, std::string_view on_conflict) {
    // Create and upsert both pass through here, so neither can write a row under an id that breaks
    // the rule.
    QM_TRY(validate_guidance_id(sheet.id));
    // Compact text with sorted keys: the stored form of every properties object.
    const std::string properties = base::dump_compact(sheet.properties);
    // The clause becomes part of the SQL text and is not bound, so it must be a fixed string from
    // this code, never outside input.
    auto stmt = QM_TRY(conn.prepare_cached(std::string(kInsert).append(on_conflict)));
    QM_TRY(stmt->bind_all(sheet.id, sheet.name, sheet.short_name, properties));
    // The count is 0 when the conflict clause leaves an existing row alone; create_guidance_sheet
    // relies on that.
    return stmt->execute();
}

// Sort key of the list order: rank (none last), authored_at (none first), id.
struct ListKey {
    std::int64_t rank;
    // Kept apart from the text so that a missing authored_at differs from an empty one.
    bool has_authored;
    std::string authored;
};

ListKey list_key(const GuidanceSheet& sheet) {
    auto authored = string_member(sheet.properties, "authored_at");
    // A sheet without a rank gets the largest integer and so sorts after the ranked ones.
    // Properties kept as "_raw" have no authored_at and count as having none.
    return ListKey{sheet.scope_rank.value_or(std::numeric_limits<std::int64_t>::max()), authored.has_value(),
                   authored.value_or("")};
}

} // namespace

Result<void> validate_guidance_id(std::string_view id) {
    if (!id.starts_with(kGuidanceIdPrefix))
        return invalid_query(fmt::format("guidance sheet id '{}' is not a guidance id (must start with `{}`); refusing "
                                         "to write — this would corrupt the entity it names",
                                         id, kGuidanceIdPrefix));
    const std::string_view name = id.substr(kGuidanceIdPrefix.size());
    // all_of is true for an empty range, so the bare prefix "core:guidance:" would pass the
    // character test below without this check.
    if (name.empty())
        return invalid_query(
            fmt::format("guidance sheet id '{}' is missing the guidance name after `{}`", id, kGuidanceIdPrefix));
    if (!std::all_of(name.begin(), name.end(), is_guidance_name_byte))
        return invalid_query(fmt::format("guidance sheet id '{}' contains invalid characters; guidance names may only "
                                         "contain ASCII letters, numbers, '.', '-', and '_'",
                                         id));
    return base::ok();
}

Result<void> create_guidance_sheet(Connection& conn, const NewGuidanceSheet& sheet) {
    const auto inserted = QM_TRY(write_sheet(conn, sheet, "ON CONFLICT(id) DO NOTHING"));
    // The insert itself finds the clash, so there is no gap between a lookup and the write in
    // which another connection could take the id.
    if (inserted == 0)
        return invalid_query(fmt::format("guidance sheet '{}' already exists; use edit to modify it", sheet.id));
    return base::ok();
}

Result<void> upsert_guidance_sheet(Connection& conn, const NewGuidanceSheet& sheet) {
    // The WHERE belongs to the update: for a row of another kind it is false, nothing changes and
    // SQLite reports no error, so the call still returns ok.
    QM_TRY(write_sheet(conn, sheet,
                       "ON CONFLICT(id) DO UPDATE SET name = excluded.name, short_name = excluded.short_name, "
                       "properties = excluded.properties, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
                       "WHERE kind = 'guidance'"));
    return base::ok();
}

Result<std::optional<GuidanceSheet>> get_guidance_sheet(Connection& conn, std::string_view id) {
    auto stmt = QM_TRY(conn.prepare_cached(std::string(kColumns).append("WHERE id = ?1 AND kind = 'guidance'")));
    QM_TRY(stmt->bind_all(id));
    // No row is a success with an empty result; an id held by an entity of another kind gives the
    // same.
    if (!QM_TRY(stmt->step())) return std::optional<GuidanceSheet>{};
    return std::optional<GuidanceSheet>{QM_TRY(decode_guidance_sheet_row(*stmt))};
}

Result<std::vector<GuidanceSheet>> list_guidance_sheets(Connection& conn) {
    // No ORDER BY here: authored_at lies inside the properties text, so the rows are sorted below,
    // once decoded.
    auto stmt = QM_TRY(conn.prepare_cached(std::string(kColumns).append("WHERE kind = 'guidance'")));
    std::vector<GuidanceSheet> sheets;
    while (QM_TRY(stmt->step())) sheets.push_back(QM_TRY(decode_guidance_sheet_row(*stmt)));
    // Keys are taken once per sheet, so comparisons do not look into the JSON again. The sort
    // moves only indexes; keys[i] must keep belonging to sheets[i] until it is done.
    std::vector<ListKey> keys;
    keys.reserve(sheets.size());
    for (const auto& sheet : sheets) keys.push_back(list_key(sheet));
    std::vector<std::size_t> order(sheets.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const ListKey& ka = keys[a];
        const ListKey& kb = keys[b];
        if (ka.rank != kb.rank) return ka.rank < kb.rank;
        // True when only `a` lacks the timestamp, which puts it first.
        if (ka.has_authored != kb.has_authored) return !ka.has_authored;
        // Compared as text, which is also time order for the fixed-width UTC form that
        // mint_authored_at writes.
        if (ka.authored != kb.authored) return ka.authored < kb.authored;
        return sheets[a].id < sheets[b].id;
    });
    std::vector<GuidanceSheet> sorted;
    sorted.reserve(sheets.size());
    // Each index occurs once in `order`, so no sheet is moved from twice.
    for (std::size_t i : order) sorted.push_back(std::move(sheets[i]));
    return sorted;
}

Result<bool> delete_guidance_sheet(Connection& conn, std::string_view id) {
    // The kind test keeps an id that names another entity from deleting it; the result is then
    // false.
    auto stmt = QM_TRY(conn.prepare_cached("DELETE FROM entities WHERE id = ?1 AND kind = 'guidance'"));
    QM_TRY(stmt->bind_all(id));
    return QM_TRY(stmt->execute()) > 0;
}

// Reads by position, so a caller with its own SELECT must list the same eight columns in the same
// order as kColumns.
Result<GuidanceSheet> decode_guidance_sheet_row(const Statement& row) {
    GuidanceSheet sheet;
    sheet.id = QM_TRY(row.column_text(0));
    sheet.name = QM_TRY(row.column_text(1));
    sheet.short_name = QM_TRY(row.column_text(2));
    sheet.scope_level = QM_TRY(row.column_opt_text(3));
    std::string properties = QM_TRY(row.column_text(4));
    sheet.scope_rank = QM_TRY(row.column_opt_int64(5));
    sheet.created_at = QM_TRY(row.column_text(6));
    sheet.updated_at = QM_TRY(row.column_text(7));
    // One damaged row must not make a listing fail: its text is kept for whoever shows it.
    auto parsed = base::parse_json(properties);
    // A stored text "{oops" becomes {"_raw": "{oops"} in the returned sheet; the row itself is not
    // changed.
    sheet.properties = parsed.ok() ? std::move(parsed).value() : base::Json{{"_raw", std::move(properties)}};
    return sheet;
}

} // namespace quillmark::storage::guidance
