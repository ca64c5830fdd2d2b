// The tools/call handler: checks the call's params, finds the tool in the catalogue and runs it.
#pragma once

#include <stop_token>

#include "base/json.h"
#include "mcp/session/server.h"

namespace quillmark::mcp {

// The whole JSON-RPC response of one tools/call. `stop` is requested when the call was
// cancelled or the session is ending; a tool checks it between its steps.
base::Json dispatch_tool_call(const McpServer& server, const base::Json& id, const base::Json* params,
                              std::stop_token stop);

} // namespace quillmark::mcp
