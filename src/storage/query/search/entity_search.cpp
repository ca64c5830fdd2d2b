// The entity search and the callee-name lookup.
#include "storage/query/search/entity_search.h"

#include <sqlite3.h>

#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "base/utf8/utf8.h"
#include "storage/sei/sei.h"
#include "storage/query/entities/entity_lookups.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/query_support.h"
#include "storage/query/search_index/entity_search_cache.h"
#include "storage/query/search/entity_search_fulltext.h"
#include "storage/query/search/entity_search_substring.h"
#include "storage/sqlite/read_scope.h"

namespace quillmark::storage::query {

namespace {

// ?4 is the row limit here but the rowid in kByNameAtRow; the first three parameters mean the same
// in both, so a change to one test belongs in the other too.
const std::string kByName = fmt::format(
    "SELECT {} FROM entities WHERE short_name = ?1 OR name = ?2 OR name LIKE ?3 ESCAPE '\\' ORDER BY id LIMIT ?4",
    kEntityColumns);
// The same test on one row the search index names as a candidate.
const std::string kByNameAtRow = fmt::format(
    "SELECT {} FROM entities WHERE rowid = ?4 AND (short_name = ?1 OR name = ?2 OR name LIKE ?3 ESCAPE '\\')",
    kEntityColumns);

// Keeps a page between 1 and kSearchMaxPage rows: 0 gives 1, and 500 gives 101.
std::size_t page_size(std::size_t limit) {
    if (limit == 0) return 1;
    return limit > kSearchMaxPage ? kSearchMaxPage : limit;
}

// A connection in the middle of writing sees rows no index holds yet: it scans.
std::shared_ptr<const search_index::EntityTextIndex> index_for(Connection& conn, search_index::BuildPolicy policy) {
    if (sqlite3_txn_state(conn.raw(), "main") == SQLITE_TXN_WRITE) return nullptr;
    return search_index::current_index(conn, policy);
}

// Cursor 2 and size 2 over five rows give the third and fourth; a cursor past the end gives an
// empty page.
std::vector<EntityRecord> page_of(std::vector<EntityRecord> rows, std::size_t cursor, std::size_t size) {
    std::vector<EntityRecord> out;
    for (std::size_t i = cursor; i < rows.size() && out.size() < size; ++i) out.push_back(std::move(rows[i]));
    return out;
}

} // namespace

Result<std::vector<EntityRecord>> search_entities(Connection& conn, std::string_view pattern, std::size_t limit,
                                                  std::size_t cursor, const std::optional<std::string>& kind) {
    const std::string_view trimmed = base::trim_unicode_whitespace(pattern);
    const std::size_t size = page_size(limit);
    // An identifier yields at most one row, so any cursor above 0 gives an empty page. The kind
    // filter plays no part on this path.
    if (sei::is_sei(trimmed)) {
        std::vector<EntityRecord> found;
        if (auto entity = QM_TRY(resolve_entity_or_sei(conn, trimmed))) found.push_back(std::move(*entity));
        return page_of(std::move(found), cursor, size);
    }
    if (trimmed.empty()) return invalid_query("entity search pattern must not be blank");
    if (kind && is_blank(*kind)) return invalid_query("entity search kind filter must not be blank");
    if (cursor > kSearchMaxCursor)
        return invalid_query(
            fmt::format("entity search cursor offset {} exceeds the maximum of {}", cursor, kSearchMaxCursor));

    // Both halves are read up to the end of the page, not just its size: cursor 40 and size 20 ask
    // each for 60 rows. Even if every full-text hit recurs among the substring hits, the merged
    // list then still reaches row 60 whenever that many distinct hits exist. The checks above
    // bound the sum at 100101.
    const auto window = static_cast<std::int64_t>(cursor + size);
    // Opened before the index is chosen and held until the return, so the choice and both reads
    // happen within one scope.
    const ReadScope scope = QM_TRY(ReadScope::open(conn));
    const auto index = index_for(conn, search_index::BuildPolicy::WhenSeenTwice);
    std::vector<EntityRecord> merged;
    // Quotes, parentheses or * are syntax in a full-text query, so a pattern holding such
    // characters gets substring hits only.
    if (is_word_text(trimmed, true)) merged = QM_TRY(full_text_hits(conn, pattern, window, kind, index.get()));
    std::vector<EntityRecord> substring = QM_TRY(substring_hits(conn, pattern, window, kind, index.get()));

    std::unordered_set<std::string> seen;
    for (const auto& e : merged) seen.insert(e.id);
    for (auto& e : substring)
        if (seen.insert(e.id).second) merged.push_back(std::move(e));
    return page_of(std::move(merged), cursor, size);
}

Result<bool> prepare_entity_search(Connection& conn) {
    const ReadScope scope = QM_TRY(ReadScope::open(conn));
    return index_for(conn, search_index::BuildPolicy::Now) != nullptr;
}

namespace {

// Texts LIKE compares as their bytes with ASCII letters folded, as the search index does.
bool indexable_name(std::string_view text) {
    return base::utf8::is_valid(text) && text.find('\0') == std::string_view::npos &&
           text.find("\xEF\xBF\xBE") == std::string_view::npos && text.find("\xEF\xBF\xBF") == std::string_view::npos;
}

// The rows of one site's name test in id order, at most `per_query`, each handed to `take`
// (false: stop). Every row the test can match has the site's identifier as its short name or
// as its name's last segment, or has the whole expression as its name (whose last segment is
// the expression's own, untrimmed): the index names those rows, the test decides each.
template <class Take>
Result<void> rows_named(Connection& conn, const search_index::EntityTextIndex* index, std::string_view expr,
                        std::string_view last_segment, std::string_view short_name, std::int64_t per_query,
                        Take&& take) {
    // Escaped so that "_" in an identifier matches only itself; unescaped, LIKE would let it stand
    // for any character.
    const std::string pattern = "%." + escape_like(short_name);
    if (index == nullptr || !indexable_name(expr)) {
        auto stmt = QM_TRY(conn.prepare_cached(kByName));
        QM_TRY(bind_checked(*stmt, short_name, expr, pattern, per_query));
        while (QM_TRY(stmt->step()))
            if (!take(QM_TRY(entity_from_row(*stmt)))) break;
        return base::ok();
    }
    std::vector<std::string> keys{std::string(short_name)};
    // The two differ only by surrounding white space: "obj. run" has the short name "run" and the
    // last segment " run", and an entity named exactly like the expression is filed under the
    // latter.
    if (last_segment != short_name) keys.emplace_back(last_segment);
    auto stmt = QM_TRY(conn.prepare_cached(kByNameAtRow));
    std::int64_t taken = 0;
    // The visitor can only answer go on or stop, so an error is kept here and returned after the
    // visit.
    std::optional<base::Error> failure;
    index->visit_name_candidates(keys, [&](std::uint32_t ordinal) {
        auto row = [&]() -> Result<std::optional<EntityRecord>> {
            // The statement is reused for each candidate, and SQLite refuses to bind one that has
            // been stepped and not reset.
            stmt->reset();
            QM_TRY(bind_checked(*stmt, short_name, expr, pattern, index->rowid(ordinal)));
            if (!QM_TRY(stmt->step())) return std::optional<EntityRecord>();
            return std::optional<EntityRecord>(QM_TRY(entity_from_row(*stmt)));
        }();
        if (!row.ok()) {
            failure = std::move(row).take_error();
            return false;
        }
        // A candidate the SQL test rejects is passed over without counting towards `per_query`.
        if (!row.value()) return true;
        // Counts matching rows, duplicates `take` skips included, just as LIMIT does in the scan.
        // With `per_query` 2 the second match raises `taken` to 2 and ends the visit.
        return take(std::move(*row.value())) && ++taken < per_query;
    });
    // Ends the last read, so the cached statement is not left standing on a row.
    stmt->reset();
    if (failure) return std::move(*failure);
    return base::ok();
}

} // namespace

Result<std::vector<EntityRecord>> entities_by_name(Connection& conn, const std::vector<UnresolvedCallSiteRow>& sites,
                                                   std::size_t limit) {
    std::vector<EntityRecord> out;
    if (sites.empty()) return out;
    // A limit of 0 asks for 1 row per site and 500 for 100.
    const std::int64_t per_query = limit == 0 ? 1 : static_cast<std::int64_t>(limit > 100 ? 100 : limit);
    const ReadScope scope = QM_TRY(ReadScope::open(conn));
    const auto index = index_for(conn, search_index::BuildPolicy::WhenSeenTwice);
    std::unordered_set<std::string> seen;
    for (const auto& site : sites) {
        const std::string_view expr = site.callee_expr;
        const std::size_t dot = expr.rfind('.');
        // "pkg.Cls.run" gives "run", and an expression without a dot is its own last segment. One
        // ending in a dot gives an empty name and is skipped.
        const std::string_view last_segment = dot == std::string_view::npos ? expr : expr.substr(dot + 1);
        const std::string_view short_name = base::trim_unicode_whitespace(last_segment);
        if (short_name.empty()) continue;
        bool full = false;
        QM_TRY(rows_named(conn, index.get(), expr, last_segment, short_name, per_query, [&](EntityRecord entity) {
            // `seen` spans all sites, so an entity two call sites name is listed once, at the
            // first.
            if (!seen.insert(entity.id).second) return true;
            out.push_back(std::move(entity));
            // Tested after the push, so a limit of 0 still returns one entity when something
            // matches.
            full = out.size() >= limit;
            return !full;
        }));
        if (full) return out;
    }
    return out;
}

} // namespace quillmark::storage::query
