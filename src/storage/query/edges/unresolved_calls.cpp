// Unresolved call sites: a caller's sites, the sites naming an entity, and the name matches. The
// sites naming an entity are narrowed, once the index holds still, by a per-connection table of
// the callee expressions keyed by their lower-cased last segment, instead of a scan of them all.
#include "storage/query/edges/unresolved_calls.h"

#include <fmt/format.h>

#include "base/text/ascii.h"
#include "base/text/unicode_trim.h"
#include "storage/query/derived_table.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/query_support.h"

namespace quillmark::storage::query {

namespace {

constexpr std::string_view kSiteColumns =
    "u.caller_entity_id, u.caller_content_hash, u.site_key, u.site_ordinal, u.source_file_id, "
    "u.source_byte_start, u.source_byte_end, u.callee_expr";
constexpr std::string_view kFreshSites =
    "FROM entity_unresolved_call_sites u JOIN entities caller ON caller.id = u.caller_entity_id WHERE ";
constexpr std::string_view kNamesTarget =
    "(u.callee_expr = ?1 OR u.callee_expr = ?2 OR u.callee_expr LIKE ?3 ESCAPE '\\' OR u.callee_expr LIKE ?4 "
    "ESCAPE '\\')";

const std::string kOfCaller = fmt::format(
    "SELECT {} {}u.caller_entity_id = ?1 AND caller.content_hash = u.caller_content_hash "
    "ORDER BY u.site_ordinal, u.site_key LIMIT ?2",
    kSiteColumns, kFreshSites);
// Without the tail table every site is read, in table order: given planner statistics SQLite
// would rather walk them through the caller index, a lookup in the table per site (3x slower).
constexpr std::string_view kEverySite =
    "FROM entity_unresolved_call_sites u NOT INDEXED JOIN entities caller ON caller.id = u.caller_entity_id WHERE ";
const std::string kMatchingCallee = fmt::format(
    "SELECT {} {}caller.content_hash = u.caller_content_hash AND {} "
    "ORDER BY CASE WHEN caller.source_file_id = ?5 THEN 0 ELSE 1 END, u.caller_entity_id, u.site_ordinal, "
    "u.site_key LIMIT ?6",
    kSiteColumns, kEverySite, kNamesTarget);
const std::string kCountMatching =
    fmt::format("SELECT COUNT(*) {}caller.content_hash = u.caller_content_hash AND {}", kEverySite, kNamesTarget);

// With the tail table: only the expressions whose last segment can match are looked at, through
// the index on callee_expr, and each is checked again by the full condition.
constexpr std::string_view kNarrowed =
    "u.callee_expr IN (SELECT callee_expr FROM temp.qm_site_tails WHERE tail_key IN (?{}, ?{})) AND ";
const std::string kMatchingCalleeNarrowed = fmt::format(
    "SELECT {} {}{}caller.content_hash = u.caller_content_hash AND {} "
    "ORDER BY CASE WHEN caller.source_file_id = ?5 THEN 0 ELSE 1 END, u.caller_entity_id, u.site_ordinal, "
    "u.site_key LIMIT ?6",
    kSiteColumns, kFreshSites, fmt::format(fmt::runtime(kNarrowed), 7, 8), kNamesTarget);
const std::string kCountMatchingNarrowed =
    fmt::format("SELECT COUNT(*) {}{}caller.content_hash = u.caller_content_hash AND {}", kFreshSites,
                fmt::format(fmt::runtime(kNarrowed), 5, 6), kNamesTarget);

// One row per distinct callee expression with the key of its last segment.
constexpr std::string_view kCreateTails =
    "CREATE TEMP TABLE IF NOT EXISTS qm_site_tails (tail_key TEXT NOT NULL, callee_expr TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS temp.qm_site_tails_by_key ON qm_site_tails (tail_key);"
    "DELETE FROM temp.qm_site_tails;";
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
    const std::size_t cut = expr.find_last_of(".:");
    const std::string_view tail =
        base::trim_unicode_whitespace(cut == std::string_view::npos ? expr : expr.substr(cut + 1));
    if (tail.empty() || !is_word_text(tail, false)) return std::nullopt;
    return std::string(tail);
}

// What every name match shares: the text after the last "." or ":", with ASCII letters in
// lower case (LIKE ignores their case).
std::string tail_key(std::string_view text) {
    const std::size_t cut = text.find_last_of(".:");
    return base::ascii_lower(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

Result<void> fill_tails(Connection& conn) {
    auto insert = QM_TRY(conn.prepare_cached("INSERT INTO temp.qm_site_tails (tail_key, callee_expr) VALUES (?1, ?2)"));
    auto rows = QM_TRY(conn.prepare_cached("SELECT DISTINCT callee_expr FROM entity_unresolved_call_sites"));
    while (QM_TRY(rows->step())) {
        const std::string expr = QM_TRY(read_text(*rows, 0));
        QM_TRY(insert->bind_all(tail_key(expr), expr));
        QM_TRY(insert->execute());
        insert->reset();
    }
    return base::ok();
}

// Unresolved sites are written only inside analyze runs, whose row moves as they begin and end,
// so the commits of a serving session (inferred edges, summary-cache rows, taint facts) leave
// the table standing. Without any run row, any change counts.
Result<std::optional<std::string>> site_version(Connection& conn) {
    const std::string run = QM_TRY(latest_run_version(conn));
    if (run == "none") return any_change_version(conn);
    return std::optional<std::string>(fmt::format("{}:{}", own_index_writes(conn), run));
}

const DerivedTable kTailTable{"qm_site_tails_state", kCreateTails, fill_tails, site_version};

// The keys a site's expression must have to name `p`.
std::pair<std::string, std::string> target_keys(const CalleeNamePatterns& p) {
    return {tail_key(p.tail), tail_key(p.name)};
}

bool tails_usable(Connection& conn) {
    auto usable = refresh_derived_table(conn, kTailTable);
    return usable.ok() && usable.value();
}

} // namespace

CalleeNamePatterns callee_name_patterns(const EntityRecord& target) {
    const std::size_t dot = target.short_name.rfind('.');
    std::string tail = dot == std::string::npos ? target.short_name : target.short_name.substr(dot + 1);
    const std::string escaped = escape_like(tail);
    return CalleeNamePatterns{std::move(tail), target.name, "%." + escaped, "%::" + escaped};
}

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

bool callee_name_table_usable(Connection& conn) { return tails_usable(conn); }

Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_matching_callee(Connection& conn,
                                                                            const EntityRecord& target,
                                                                            std::size_t limit) {
    return unresolved_sites_matching_callee(conn, target, limit, tails_usable(conn));
}

Result<std::vector<UnresolvedCallSiteRow>> unresolved_sites_matching_callee(Connection& conn,
                                                                            const EntityRecord& target,
                                                                            std::size_t limit, bool narrowed) {
    const std::int64_t clamped = clamp_site_limit(limit);
    const CalleeNamePatterns p = callee_name_patterns(target);
    if (narrowed) {
        const auto [tail, name] = target_keys(p);
        auto stmt = QM_TRY(conn.prepare_cached(kMatchingCalleeNarrowed));
        QM_TRY(bind_checked(*stmt, p.tail, p.name, p.dotted_suffix, p.path_suffix, target.source_file_id, clamped,
                            tail, name));
        return collect_sites(*stmt);
    }
    auto stmt = QM_TRY(conn.prepare_cached(kMatchingCallee));
    QM_TRY(bind_checked(*stmt, p.tail, p.name, p.dotted_suffix, p.path_suffix, target.source_file_id, clamped));
    return collect_sites(*stmt);
}

Result<std::int64_t> count_unresolved_sites_matching_callee(Connection& conn, const EntityRecord& target) {
    return count_unresolved_sites_matching_callee(conn, target, tails_usable(conn));
}

Result<std::int64_t> count_unresolved_sites_matching_callee(Connection& conn, const EntityRecord& target,
                                                           bool narrowed) {
    const CalleeNamePatterns p = callee_name_patterns(target);
    auto stmt = QM_TRY(conn.prepare_cached(narrowed ? kCountMatchingNarrowed : kCountMatching));
    if (narrowed) {
        const auto [tail, name] = target_keys(p);
        QM_TRY(bind_checked(*stmt, p.tail, p.name, p.dotted_suffix, p.path_suffix, tail, name));
    } else {
        QM_TRY(bind_checked(*stmt, p.tail, p.name, p.dotted_suffix, p.path_suffix));
    }
    if (!QM_TRY(stmt->step())) return std::int64_t{0};
    return stmt->column_int64(0);
}

Result<bool> has_unresolved_call_sites(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached(kAnyFresh));
    QM_TRY(bind_checked(*stmt));
    if (!QM_TRY(stmt->step())) return false;
    return QM_TRY(stmt->column_int64(0)) != 0;
}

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
    if (tails.empty()) return ids;
    auto stmt = QM_TRY(conn.prepare_cached("SELECT id, short_name FROM entities"));
    QM_TRY(bind_checked(*stmt));
    while (QM_TRY(stmt->step())) {
        const std::string short_name = QM_TRY(read_text(*stmt, 1));
        if (tails.contains(short_name)) ids.insert(QM_TRY(read_text(*stmt, 0)));
    }
    return ids;
}

} // namespace quillmark::storage::query
