// The stats text of a runs row: read as JSON, and whether it says the run was cancelled.
#pragma once

#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp::tools::analyze {

// The stats text as JSON; nothing when it does not parse.
std::optional<base::Json> parse_run_stats(std::string_view stats);

// The stats text is a JSON object whose `terminal_reason` is the string "cancelled".
bool is_cancelled_run_stats(std::string_view stats);

} // namespace quillmark::mcp::tools::analyze
