// A stored taint fact's opaque blob as the tools show and filter it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp::tools::facets {

// The stored text parsed; a text that is not JSON is shown as the text itself.
base::Json parsed_taint_blob(const std::string& text);

// True when `blob` spells both given filters at its top-level `tier` and `group` (an absent
// filter always holds; a null blob passes only when neither is given).
bool taint_blob_matches(const base::Json& blob, std::optional<std::string_view> tier,
                        std::optional<std::string_view> group);

} // namespace quillmark::mcp::tools::facets
