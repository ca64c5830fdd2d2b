// The substring half of the entity search: the rows whose id, name, short name, summary or
// docstring hold the pattern, in id order, as many as the window asks for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/entity_search_cache.h"
#include "storage/records.h"
#include "storage/sqlite.h"

namespace quillmark::storage::query {

// The first `window` substring hits of `pattern` (untrimmed, matched literally with LIKE's
// ASCII-only case folding), of `kind` when given. Guided by the search index when one answers
// for the file and the pattern is one it can find; otherwise by scanning every row. Both ways
// give the same rows, and the caller holds a read transaction across the call.
Result<std::vector<EntityRecord>> substring_hits(Connection& conn, std::string_view pattern, std::int64_t window,
                                                 const std::optional<std::string>& kind,
                                                 search_index::BuildPolicy policy);

} // namespace quillmark::storage::query
