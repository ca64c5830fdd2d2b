// The substring half of the entity search: the rows whose id, name, short name, summary or
// docstring hold the pattern, in id order, as many as the window asks for.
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

// The first `window` substring hits of `pattern` (untrimmed, matched literally with LIKE's
// ASCII-only case folding), of `kind` when given. Guided by `index` (one that answers for the
// file as the caller's read transaction sees it, or null) when the pattern is one it can find;
// otherwise by scanning every row. Both ways give the same rows.
Result<std::vector<EntityRecord>> substring_hits(Connection& conn, std::string_view pattern, std::int64_t window,
                                                 const std::optional<std::string>& kind,
                                                 const search_index::EntityTextIndex* index);

} // namespace quillmark::storage::query
