// The route of each of the 46 catalogue tools to its handler. A tool whose handler is not part
// of this build has a route without one and answers the not-available envelope.
#pragma once

#include <span>
#include <string_view>

#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp {

struct ToolRoute {
    std::string_view name;
    ToolHandler handler; // null: not available in this build
};

// Every route, in catalogue order.
std::span<const ToolRoute> tool_routes();

// The route of a canonical name, or null (a name the catalogue does not hold).
const ToolRoute* find_tool_route(std::string_view name);

// {"code": "internal", "message": "tool {} is not available in this build", "retryable": false}.
base::Json tool_not_available_envelope(std::string_view name);

} // namespace quillmark::mcp
