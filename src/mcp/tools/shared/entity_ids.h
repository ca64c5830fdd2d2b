// What the tools read out of entity ids: the qualified-name segment that the taint tool's
// findings are matched on.
#pragma once

#include <optional>
#include <string_view>

namespace quillmark::mcp {

// Everything after the id's second ':' (further colons included), viewed in `entity_id`; nothing
// when the id has fewer than two colons or nothing follows the second.
std::optional<std::string_view> entity_id_qualname(std::string_view entity_id);

} // namespace quillmark::mcp
