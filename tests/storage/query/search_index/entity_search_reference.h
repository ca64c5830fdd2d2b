// The entity search as it was before its index, kept for the tests as the answer the search
// is held to: the full-text query, the scan of every row, their merge and the page.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text/unicode_trim.h"
#include "storage/query/entities/entity_rows.h"
#include "storage/query/query_support.h"
#include "storage/query/search/entity_search.h"

namespace quillmark::storage::testing {

using query::kEntityColumns;
using query::kEntityColumnsQualified;

// The doubled braces survive this first formatting as one placeholder, which recall() fills with
// the kind filter or nothing. bm25() gives better matches smaller values, so ascending order puts
// the best first, and the id settles ties.
inline const std::string kReferenceFullText = fmt::format(
    "SELECT {} FROM entity_fts f JOIN entities e ON e.id = f.entity_id WHERE entity_fts MATCH ?1 {{}}"
    "ORDER BY bm25(entity_fts), e.id LIMIT ?2",
    kEntityColumnsQualified);
// json_extract() raises an error on malformed JSON, hence the json_valid() guards: a row with
// broken properties counts as not blocked and as having no docstring. A docstring is searched only
// when briefing_blocked is null or absent.
inline const std::string kReferenceScan = fmt::format(
    "SELECT {} FROM entities WHERE (id LIKE ?1 ESCAPE '\\' OR name LIKE ?1 ESCAPE '\\' "
    "OR short_name LIKE ?1 ESCAPE '\\' OR COALESCE(summary, '') LIKE ?1 ESCAPE '\\' "
    "OR (CASE WHEN json_valid(properties) THEN json_extract(properties, '$.briefing_blocked') END IS NULL "
    "AND COALESCE(CASE WHEN json_valid(properties) THEN json_extract(properties, '$.docstring') END, '') "
    "LIKE ?1 ESCAPE '\\')) {{}}ORDER BY id LIMIT ?2",
    kEntityColumns);

struct Query {
    std::string pattern;
    std::size_t limit = 20;
    std::size_t cursor = 0;
    std::optional<std::string> kind;
};

inline Result<std::vector<EntityRecord>> recall(Connection& conn, const std::string& shape, const std::string& match,
                                         std::int64_t window, const std::optional<std::string>& kind, bool full_text) {
    // The filter ends in a space because ORDER BY follows the placeholder directly. The third
    // parameter exists only with a kind, so it is bound only then.
    const std::string sql = fmt::format(fmt::runtime(shape), kind ? (full_text ? "AND e.kind = ?3 " : "AND kind = ?3 ") : "");
    auto stmt = QM_TRY(conn.prepare(sql));
    if (kind) QM_TRY(stmt.bind_all(match, window, *kind));
    else QM_TRY(stmt.bind_all(match, window));
    return query::collect_entities(stmt);
}

// The merge and the page of the search, over the two plain queries.
inline Result<std::vector<EntityRecord>> reference(Connection& conn, const Query& q) {
    const std::size_t size = q.limit == 0 ? 1 : std::min<std::size_t>(q.limit, query::kSearchMaxPage);
    // Both queries must fetch cursor plus size rows, since either one alone may have to fill the
    // page. {"Vault", 3, 2} has a window of 5 and returns positions 2 to 4 of the merged rows.
    const auto window = static_cast<std::int64_t>(q.cursor + size);
    std::vector<EntityRecord> merged;
    // Trimming serves only the test for words; the full-text query gets the pattern as it was
    // given.
    if (query::is_word_text(base::trim_unicode_whitespace(q.pattern), true)) merged = QM_TRY(recall(conn, kReferenceFullText, q.pattern, window, q.kind, true));
    std::string like = "%";
    like.append(query::escape_like(q.pattern)).push_back('%');
    const auto scanned = QM_TRY(recall(conn, kReferenceScan, like, window, q.kind, false));
    // Full-text rows keep their rank order at the front, and scanned rows follow in id order
    // unless their id is already there.
    for (const auto& e : scanned)
        if (std::none_of(merged.begin(), merged.end(), [&](const EntityRecord& m) { return m.id == e.id; }))
            merged.push_back(e);
    std::vector<EntityRecord> page;
    // A cursor past the merged rows gives an empty page, not an error.
    for (std::size_t i = q.cursor; i < merged.size() && page.size() < size; ++i) page.push_back(merged[i]);
    return page;
}

// A result as text: the error, or every field of every row.
inline std::string outcome(const Result<std::vector<EntityRecord>>& result) {
    if (!result.ok()) return "error: " + result.error().message();
    auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("-"); };
    std::string out;
    for (const auto& e : result.value())
        out += fmt::format("{} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {} | {}\n", e.id,
                           e.plugin_id, e.kind, e.name, e.short_name, opt(e.parent_id), opt(e.source_file_id),
                           opt(e.source_file_path), opt(e.source_byte_start), opt(e.source_byte_end),
                           opt(e.source_line_start), opt(e.source_line_end), e.properties, opt(e.content_hash),
                           opt(e.summary));
    return out;
}

} // namespace quillmark::storage::testing
