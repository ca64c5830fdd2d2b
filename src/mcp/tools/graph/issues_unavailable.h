// The tracker-issues answer of a lookup that cannot be asked: an ok result that says why, so an
// empty answer is never mistaken for one that could not run.
#pragma once

#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp::tools::graph {

// {available: false, brindlet_endpoint, drifted: [], matched: [], message, not_found: [],
// reason, result_kind: "unavailable"}.
base::Json brindlet_issues_result_json(base::Json endpoint, std::string_view reason, std::string_view message);

} // namespace quillmark::mcp::tools::graph
