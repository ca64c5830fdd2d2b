// The tools/call handler: checks the call's params, finds the tool in the catalogue and runs it.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "base/json/json.h"
#include "mcp/session/server.h"

namespace quillmark::mcp {

// The JSON-RPC error -32602 with a handler's argument-error text.
base::Json invalid_params_error(const base::Json& id, std::string_view message);

// The whole JSON-RPC response of one tools/call: the params checks, the alias map, the
// catalogue lookup, the write gate, the arguments object, the unknown-argument check and the
// inferred-confidence gate, in this order, then the tool's handler. `stop` is requested when the call was
// cancelled or the session is ending; a tool checks it between its steps.
base::Json dispatch_tool_call(const McpServer& server, const base::Json& id, const base::Json* params,
                              std::stop_token stop);

} // namespace quillmark::mcp
