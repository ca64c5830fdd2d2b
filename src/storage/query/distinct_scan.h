// The distinct values of an indexed column, read by seeking from one value to the next instead
// of reading every row: the cost follows the number of distinct values, not of rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::query {

// `first` selects the smallest value (LIMIT 1), `next` the smallest value above its last
// parameter. A given `scope` is bound as ?1 of both, ahead of the previous value.
Result<std::vector<std::string>> distinct_ascending(Connection& conn, std::string_view first, std::string_view next,
                                                    const std::optional<std::string>& scope = std::nullopt);

} // namespace quillmark::storage::query
