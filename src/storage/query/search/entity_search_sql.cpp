// The substring test, written once.
#include "storage/query/search/entity_search_sql.h"

#include <fmt/format.h>

namespace quillmark::storage::query {

namespace {

// json_extract raises an error on malformed JSON, which would fail the whole query; the CASE
// evaluates it only for valid text and otherwise gives NULL, the same as a missing member.
std::string json_member(std::string_view q, std::string_view member) {
    return fmt::format("CASE WHEN json_valid({0}properties) THEN json_extract({0}properties, '$.{1}') END", q, member);
}

} // namespace

std::string substring_predicate(std::string_view q, int param) {
    return fmt::format(
        "({0}id LIKE ?{1} ESCAPE '\\' OR {0}name LIKE ?{1} ESCAPE '\\' OR {0}short_name LIKE ?{1} ESCAPE '\\' "
        "OR COALESCE({0}summary, '') LIKE ?{1} ESCAPE '\\' OR ({2} IS NULL AND COALESCE({3}, '') LIKE ?{1} "
        "ESCAPE '\\'))",
        q, param, json_member(q, "briefing_blocked"), json_member(q, "docstring"));
}

// Without an ELSE the CASE gives NULL for a blocked row, which keeps it distinct from the '' of a
// missing docstring.
std::string searched_docstring(std::string_view q) {
    return fmt::format("CASE WHEN {} IS NULL THEN COALESCE({}, '') END", json_member(q, "briefing_blocked"),
                       json_member(q, "docstring"));
}

} // namespace quillmark::storage::query
