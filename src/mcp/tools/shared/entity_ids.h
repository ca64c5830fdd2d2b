// What the tools read out of entity ids and of the rows that carry them: the order of rows by
// id and the qualified-name segment that the taint tool's findings are matched on.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace quillmark::mcp {

// Stable sort by the id of each row, ascending in byte order: `entity.id` when the row has an
// object `entity` with an `id`, else the row's own `id`. An id that is not a string (or none)
// sorts as the empty text, so such rows come first in their original order.
void sort_entities_by_id(std::vector<base::Json>& rows);

// Everything after the id's second ':' (further colons included), viewed in `entity_id`; nothing
// when the id has fewer than two colons or nothing follows the second.
std::optional<std::string_view> entity_id_qualname(std::string_view entity_id);

} // namespace quillmark::mcp
