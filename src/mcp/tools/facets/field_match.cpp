// Matching a filter text against one member of a JSON object.
#include "mcp/tools/facets/field_match.h"

#include <string>

namespace quillmark::mcp::tools::facets {

// The text is compared, not the value: a stored number 3 is dumped as 3 and so fails a filter of
// "3.0" or "03", while a stored string "3.0" is met only by exactly those characters.
bool json_field_equals(const base::Json& value, std::string_view key, std::optional<std::string_view> expected) {
    if (!expected) return true;
    if (!value.is_object()) return false;
    auto member = value.find(key);
    if (member == value.end()) return false;
    if (member->is_string()) return member->get_ref<const std::string&>() == *expected;
    if (member->is_number()) return base::dump_compact(*member) == *expected;
    if (member->is_boolean()) return *expected == (member->get<bool>() ? "true" : "false");
    return false;
}

} // namespace quillmark::mcp::tools::facets
