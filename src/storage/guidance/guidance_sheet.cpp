// Small shared pieces of the guidance records.
#include "storage/guidance/guidance_sheet.h"

#include <algorithm>

namespace quillmark::storage::guidance {

bool is_scope_level(std::string_view text) {
    // The comparison is exact, so "Project" or "module " is not a scope level.
    return std::find(kScopeLevels.begin(), kScopeLevels.end(), text) != kScopeLevels.end();
}

std::string short_name_after_last_dot(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return std::string(name);
    // For "app." the start equals the length, which substr allows, and the result is empty.
    return std::string(name.substr(dot + 1));
}

std::optional<std::string> string_member(const base::Json& object, std::string_view key) {
    // Stored properties can be any JSON value, so an array or a number must give nothing here
    // before a member is looked up.
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace quillmark::storage::guidance
