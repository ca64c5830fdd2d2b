// The qualified-name segment of an entity id.
#include "mcp/tools/shared/entity_ids.h"

namespace quillmark::mcp {

std::optional<std::string_view> entity_id_qualname(std::string_view entity_id) {
    const auto first = entity_id.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = entity_id.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // When the second colon is the last byte, `second + 1` equals the length and substr yields an
    // empty view without throwing. "a:b:c:d" gives "c:d".
    std::string_view qualname = entity_id.substr(second + 1);
    if (qualname.empty()) return std::nullopt;
    return qualname;
}

} // namespace quillmark::mcp
