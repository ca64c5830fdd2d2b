// The full-text half of the entity search: the entities whose name, short name or summary
// purpose hold every word of the pattern, best bm25 first, ties by id, as many as the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/records.h"
#include "storage/query/search_index/entity_search_index.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// With an index keyed like the full-text table, only the matches' ranks are read and the
// window's rows fetched; otherwise (or `index` null) every match is joined to its entity.
// Both ways give the same rows, and any failure of the full-text query is returned as it is.
Result<std::vector<EntityRecord>> full_text_hits(Connection& conn, std::string_view pattern, std::int64_t window,
                                                 const std::optional<std::string>& kind,
                                                 const search_index::EntityTextIndex* index);

} // namespace quillmark::storage::query
