// Unresolved call sites: a caller's sites, the sites naming an entity, and the name matches.
#include "storage/queries/unresolved_calls.h"

#include <fmt/format.h>

#include "config/unicode_trim.h"
#include "storage/queries/entity_rows.h"
#include "storage/queries/query_support.h"

namespace quillmark::storage::query {

namespace {

// site_from_row reads these by position, 0 to 7, so both must change together.
constexpr std::string_view kSiteColumns =
    "u.caller_entity_id, u.caller_content_hash, u.site_key, u.site_ordinal, u.source_file_id, "
    "u.source_byte_start, u.source_byte_end, u.callee_expr";
constexpr std::string_view kFreshSites =
    "FROM entity_unresolved_call_sites u JOIN entities caller ON caller.id = u.caller_entity_id WHERE ";
// ?1 to ?4 are the tail, the full name, the dotted suffix and the path suffix of
// callee_name_patterns, in that order. The escape matters because "_" is a wildcard in LIKE. By
// default SQLite's LIKE also ignores ASCII case, while the two equality tests do not.
constexpr std::string_view kNamesTarget =
    "(u.callee_expr = ?1 OR u.callee_expr = ?2 OR u.callee_expr LIKE ?3 ESCAPE '\\' OR u.callee_expr LIKE ?4 "
    "ESCAPE '\\')";

const std::string kOfCaller = fmt::format(
    "SELECT {} {}u.caller_entity_id = ?1 AND caller.content_hash = u.caller_content_hash "
    "ORDER BY u.site_ordinal, u.site_key LIMIT ?2",
    kSiteColumns, kFreshSites);
// Sites in the target's own file come first, so the limit cuts them last. If the target has no
// file id, ?5 is NULL, the comparison is never true, and all sites rank as 1.
const std::string kMatchingCallee = fmt::format(
    "SELECT {} {}caller.content_hash = u.caller_content_hash AND {} "
    "ORDER BY CASE WHEN caller.source_file_id = ?5 THEN 0 ELSE 1 END, u.caller_entity_id, u.site_ordinal, "
    "u.site_key LIMIT ?6",
    kSiteColumns, kFreshSites, kNamesTarget);
const std::string kCountMatching =
    fmt::format("SELECT COUNT(*) {}caller.content_hash = u.caller_content_hash AND {}", kFreshSites, kNamesTarget);
const std::string kAnyFresh =
    fmt::format("SELECT EXISTS( SELECT 1 {}caller.content_hash = u.caller_content_hash)", kFreshSites);
const std::string kFreshExpressions =
    fmt::format("SELECT DISTINCT u.callee_expr {}caller.content_hash = u.caller_content_hash", kFreshSites);

Result<UnresolvedCallSiteRow> site_from_row(const Statement& row) {
    UnresolvedCallSiteRow site;
    site.caller_entity_id = QM_TRY(read_text(row, 0));
    site.caller_content_hash = QM_TRY(read_text(row, 1));
    site.site_key = QM_TRY(read_text(row, 2));
    site.site_ordinal = QM_TRY(row.column_int64(3));
    site.source_file_id = QM_TRY(read_opt_text(row, 4));
    site.source_byte_start = QM_TRY(row.column_int64(5));
    site.source_byte_end = QM_TRY(row.column_int64(6));
    site.callee_expr = QM_TRY(read_text(row, 7));
    return site;
}

Result<std::vector<UnresolvedCallSiteRow>> collect_sites(Statement& stmt) {
    std::vector<UnresolvedCallSiteRow> out;
    while (QM_TRY(stmt.step())) out.push_back(QM_TRY(site_from_row(stmt)));
    return out;
}

// The identifier a callee expression ends with: the text after its last "." or ":", trimmed;
// nothing when that is empty or holds anything but letters, digits and "_".
std::optional<std::string> callee_tail(std::string_view expr) {
    // "foo::bar.baz" gives "baz", and an expression without a separator is taken whole. "foo."
    // leaves an empty tail and "a.b()" leaves "b()", so both give nothing.
    const std::size_t cut = expr.find_last_of(".:");
    const std::string_view tail =
        config::trim_unicode_whitespace(cut == std::string_view::npos ? expr : expr.substr(cut + 1));
    if (tail.empty() || !is_word_text(tail, false)) return std::nullopt;
    return std::string(tail);
}

} // namespace

// For the short name "Parser.parse" the tail is "parse" and the suffix patterns are "%.parse" and
// "%::parse", which match "p.parse" and "Parser::parse" but not "reparse". The escaped copy is
// made before the tail is moved into the result.
CalleeNamePatterns callee_name_patterns(const EntityRecord& target) {
    const std::size_t dot = target.short_name.rfind('.');
    std::string tail = dot == std::string::npos ? target.short_name : target.short_name.substr(dot + 1);
    const std::string escaped = escape_like(tail);
    return CalleeNamePatterns{std::move(tail), target.name, "%." + escaped, "%::" + escaped};
}

// Keeps limits within 1 to 500: 0 becomes 1, and 501 becomes 500. A caller asking for 0 rows can
// therefore still get one.
std::int64_t clamp_site_limit(std::size_t limit) {
    if (limit == 0) return 1;
    return limit > 500 ? 500 : static_cast<std::int64_t>(limit);
}

Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_of_caller(Connection& conn, std::string_view caller_id,
                                                                      std::size_t limit) {
    auto stmt = QM_TRY(conn.prepare_cached(kOfCaller));
    QM_TRY(bind_checked(*stmt, caller_id, clamp_site_limit(limit)));
    return collect_sites(*stmt);
}

Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_matching_callee(Connection& conn,
                                                                            const EntityRecord& target,
                                                                            std::size_t limit) {
    const std::int64_t clamped = clamp_site_limit(limit);
    const CalleeNamePatterns p = callee_name_patterns(target);
    auto stmt = QM_TRY(conn.prepare_cached(kMatchingCallee));
    QM_TRY(bind_checked(*stmt, p.tail, p.name, p.dotted_suffix, p.path_suffix, target.source_file_id, clamped));
    return collect_sites(*stmt);
}

// Uses the same conditions as unresolved_sites_matching_callee but no limit, so the count can
// exceed the number of rows that function returns.
Result<std::int64_t> count_unresolved_sites_matching_callee(Connection& conn, const EntityRecord& target) {
    const CalleeNamePatterns p = callee_name_patterns(target);
    auto stmt = QM_TRY(conn.prepare_cached(kCountMatching));
    QM_TRY(bind_checked(*stmt, p.tail, p.name, p.dotted_suffix, p.path_suffix));
    if (!QM_TRY(stmt->step())) return std::int64_t{0};
    return stmt->column_int64(0);
}

// EXISTS lets SQLite stop at the first fresh site instead of counting them.
Result<bool> has_unresolved_call_sites(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kAnyFresh));
    QM_TRY(bind_checked(*stmt));
    if (!QM_TRY(stmt->step())) return false;
    return QM_TRY(stmt->column_int64(0)) != 0;
}

// Returns the ids of entities whose short name equals the tail of some fresh unresolved call. It
// gathers the tails first and then reads the entities once, instead of running a pattern search
// per entity.
Result<std::set<std::string>> unresolved_callee_name_matches(Connection& conn) {
    std::set<std::string> tails;
    {
        auto stmt = QM_TRY(conn.prepare_cached(kFreshExpressions));
        QM_TRY(bind_checked(*stmt));
        while (QM_TRY(stmt->step())) {
            if (auto tail = callee_tail(QM_TRY(read_text(*stmt, 0)))) tails.insert(std::move(*tail));
        }
    }
    std::set<std::string> ids;
    // Without any tail no entity can match, so the read of the whole entities table is skipped.
    if (tails.empty()) return ids;
    auto stmt = QM_TRY(conn.prepare_cached("SELECT id, short_name FROM entities"));
    QM_TRY(bind_checked(*stmt));
    while (QM_TRY(stmt->step())) {
        const std::string short_name = QM_TRY(read_text(*stmt, 1));
        // The comparison is exact and covers the whole short name; the id is read only for a
        // match.
        if (tails.contains(short_name)) ids.insert(QM_TRY(read_text(*stmt, 0)));
    }
    return ids;
}

} // namespace quillmark::storage::query
