// The member test behind the faceted filters (a taint fact's `tier` and `group`): a filter
// given as text matches a member whose JSON text it spells, so "3" finds both 3 and "3".
#pragma once

#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp::tools::facets {

// No expected text passes everything. Otherwise the member must exist in the object `value` and
// spell `expected` byte for byte: a string as itself, a number as its JSON text, a boolean as
// "true" or "false". A null, array or object member never matches.
bool json_field_equals(const base::Json& value, std::string_view key, std::optional<std::string_view> expected);

} // namespace quillmark::mcp::tools::facets
