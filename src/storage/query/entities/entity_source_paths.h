// The source paths of the index in id order, for the scopes that select entities by path.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "storage/query/query_support.h"

namespace quillmark::storage::query {

// (id, source_file_path) of up to `limit` entities that have a source path, lowest ids first;
// `truncated` when another one exists.
Result<Capped<std::pair<std::string, std::string>>> entity_source_paths(Connection& conn, std::size_t limit);

} // namespace quillmark::storage::query
