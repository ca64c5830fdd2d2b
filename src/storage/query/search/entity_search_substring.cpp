// The substring hits, found by the plain scan or through the search index. The index only
// proposes rows: each batch of candidates is read back through the same LIKE test the scan
// uses, so a row the index got wrong is dropped, never returned.
#include "storage/query/search/entity_search_substring.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/utf8/utf8.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/query_support.h"
#include "storage/query/search/entity_search_sql.h"

namespace quillmark::storage::query {

namespace {

std::string scan_sql(bool with_kind) {
    return fmt::format("SELECT {} FROM entities WHERE {} {}ORDER BY id LIMIT ?2", kEntityColumns,
                       substring_predicate("", 1), with_kind ? "AND kind = ?3 " : "");
}

// The candidates come as a JSON array of rowids, read in that order and sorted by id.
std::string candidates_sql(bool with_kind) {
    return fmt::format("SELECT {} FROM json_each(?1) AS c CROSS JOIN entities AS e ON e.rowid = c.value WHERE {} "
                       "{}ORDER BY e.id",
                       kEntityColumnsQualified, substring_predicate("e.", 2),
                       with_kind ? "AND e.kind = ?3 " : "");
}

const std::string kScan = scan_sql(false);
const std::string kScanOfKind = scan_sql(true);
const std::string kCandidates = candidates_sql(false);
const std::string kCandidatesOfKind = candidates_sql(true);

// Patterns the index compares as LIKE does: valid UTF-8 without NUL (LIKE stops there) or the
// code points LIKE reads as U+FFFD, within SQLite's pattern length limit (past it LIKE fails,
// and the scan reports that failure).
bool indexable(Connection& conn, std::string_view pattern, std::string_view like) {
    if (!base::utf8::is_valid(pattern) || pattern.find('\0') != std::string_view::npos) return false;
    if (pattern.find("\xEF\xBF\xBE") != std::string_view::npos || pattern.find("\xEF\xBF\xBF") != std::string_view::npos)
        return false;
    const int limit = sqlite3_limit(conn.raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    return like.size() <= static_cast<std::size_t>(limit);
}

Result<std::vector<EntityRecord>> scan(Connection& conn, const std::string& like, std::int64_t window,
                                       const std::optional<std::string>& kind) {
    auto stmt = QM_TRY(conn.prepare_cached(kind ? kScanOfKind : kScan));
    if (kind) QM_TRY(bind_checked(*stmt, like, window, *kind));
    else QM_TRY(bind_checked(*stmt, like, window));
    return collect_entities(*stmt);
}

Result<void> read_candidates(Connection& conn, const std::string& rowids, const std::string& like,
                             const std::optional<std::string>& kind, std::vector<EntityRecord>& out) {
    auto stmt = QM_TRY(conn.prepare_cached(kind ? kCandidatesOfKind : kCandidates));
    if (kind) QM_TRY(bind_checked(*stmt, rowids, like, *kind));
    else QM_TRY(bind_checked(*stmt, rowids, like));
    while (QM_TRY(stmt->step())) out.push_back(QM_TRY(entity_from_row(*stmt)));
    return base::ok();
}

// Candidates in batches that would fill the window if every certain one holds; a batch
// comes short only through inexact rows that do not match (or a row the index misjudged).
Result<std::vector<EntityRecord>> guided(Connection& conn, const search_index::EntityTextIndex& index,
                                         std::string_view pattern, const std::string& like, std::size_t window,
                                         const std::optional<std::string>& kind) {
    std::vector<EntityRecord> out;
    std::optional<std::uint32_t> after;
    while (out.size() < window) {
        const std::size_t need = window - out.size();
        RowidArray rowids;
        std::size_t certain = 0;
        bool more = false;
        index.visit_candidates(pattern, kind, [&](std::uint32_t ordinal, bool is_certain) {
            if (after && ordinal <= *after) return true;
            if (certain >= need) return !(more = true);
            rowids.add(index.rowid(ordinal));
            after = ordinal;
            certain += is_certain ? 1 : 0;
            return true;
        });
        if (rowids.empty()) break;
        QM_TRY(read_candidates(conn, rowids.text(), like, kind, out));
        if (!more) break;
    }
    if (out.size() > window) out.resize(window);
    return out;
}

} // namespace

Result<std::vector<EntityRecord>> substring_hits(Connection& conn, std::string_view pattern, std::int64_t window,
                                                 const std::optional<std::string>& kind,
                                                 const search_index::EntityTextIndex* index) {
    std::string like = "%";
    like.append(escape_like(pattern)).push_back('%');
    if (index != nullptr && indexable(conn, pattern, like))
        return guided(conn, *index, pattern, like, static_cast<std::size_t>(window), kind);
    return scan(conn, like, window, kind);
}

} // namespace quillmark::storage::query
