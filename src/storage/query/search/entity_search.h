// Finding entities by text: the paged free-text search (full-text ranking merged with a
// substring scan) and the candidate targets named by unresolved callee expressions.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "storage/query/edges/unresolved_calls.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// The largest page: a full page of 100 rows plus the one probe row a pager asks for to learn
// whether another page exists.
inline constexpr std::size_t kSearchMaxPage = 101;
inline constexpr std::size_t kSearchMaxCursor = 100000;

// One page of the merged search: full-text hits (best bm25 first, ties by id) followed by the
// substring hits not listed yet (by id), `cursor` rows skipped. A pattern that is an SEI is
// resolved instead. Blank pattern or kind, and a cursor above 100000, are refused. The
// substring hits come through an in-memory index of the file shared by its connections when
// one answers for the file's current state; it is built on the second search that finds the
// file unchanged, and until then every row is scanned.
Result<std::vector<EntityRecord>> search_entities(Connection& conn, std::string_view pattern, std::size_t limit,
                                                  std::size_t cursor, const std::optional<std::string>& kind);

// Builds the search index of the connection's database now unless one answers for its current
// state, instead of on the second search that finds the state unchanged. False when there is
// none (the searches then scan every row, with the same answers).
Result<bool> prepare_entity_search(Connection& conn);

// Entities whose short name or name match the identifier after the last "." of each site's
// callee expression, each listed once, at most 100 per site; stops once `limit` are held.
Result<std::vector<EntityRecord>> entities_by_name(Connection& conn, const std::vector<UnresolvedCallSiteRow>& sites,
                                                   std::size_t limit);

} // namespace quillmark::storage::query
