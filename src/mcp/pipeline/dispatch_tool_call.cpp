#include "mcp/pipeline/dispatch_tool_call.h"

#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {

base::Json dispatch_tool_call(const McpServer&, const base::Json& id, const base::Json* params, std::stop_token) {
    if (params == nullptr || !params->is_object()) return jsonrpc_error(id, kInvalidParams, "invalid tools/call params");
    auto name = params->find("name");
    if (name == params->end() || !name->is_string()) {
        return jsonrpc_error(id, kInvalidParams, "invalid tools/call params: missing name");
    }
    // No tool has a handler yet, so every name is unknown.
    return jsonrpc_error(id, kMethodNotFound, "unknown tool: " + name->get<std::string>());
}

} // namespace quillmark::mcp
