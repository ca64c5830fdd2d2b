// Entity-id ordering of JSON rows and the qualified-name segment of an id.
#include "mcp/tools/shared/entity_ids.h"

#include <algorithm>
#include <string>

namespace quillmark::mcp {
namespace {

std::string_view id_key(const base::Json& row) {
    if (!row.is_object()) return {};
    const base::Json* id = nullptr;
    auto entity = row.find("entity");
    if (entity != row.end() && entity->is_object() && entity->contains("id")) {
        id = &*entity->find("id");
    } else if (auto own = row.find("id"); own != row.end()) {
        id = &*own;
    }
    if (id == nullptr || !id->is_string()) return {};
    return id->get_ref<const std::string&>();
}

} // namespace

void sort_entities_by_id(std::vector<base::Json>& rows) {
    // string_view compares bytes as unsigned, with a prefix before its extensions.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const base::Json& a, const base::Json& b) { return id_key(a) < id_key(b); });
}

std::optional<std::string_view> entity_id_qualname(std::string_view entity_id) {
    const auto first = entity_id.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = entity_id.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string_view qualname = entity_id.substr(second + 1);
    if (qualname.empty()) return std::nullopt;
    return qualname;
}

} // namespace quillmark::mcp
