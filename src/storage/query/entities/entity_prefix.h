// The ids whose qualified name (the third ":"-piece of the id) equals a prefix or lies under it
// ("a.b" covers "a.b" and "a.b.c", never "a.bc"), in id order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "storage/query/query_support.h"

namespace quillmark::storage::query {

Result<Capped<std::string>> entity_ids_with_prefix(Connection& conn, std::string_view prefix, std::size_t limit);

} // namespace quillmark::storage::query
