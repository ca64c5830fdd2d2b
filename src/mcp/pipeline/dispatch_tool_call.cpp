#include "mcp/pipeline/dispatch_tool_call.h"

#include <exception>

#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/tools/tool_entries.h"
#include "mcp/catalogue/tool_policy.h"
#include "mcp/pipeline/arguments.h"
#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {
namespace {

using base::Json;

constexpr const char* kInferredRefused =
    "confidence=inferred/all is disabled by MCP tool policy because it may call an LLM and write inferred-edge cache rows";

Json internal_failure(const Json& id, const std::string& what) {
    return tool_call_result(id, tool_error_envelope(ToolErrorKind::Internal, "tool call failed: " + what, true));
}

} // namespace

Json invalid_params_error(const Json& id, std::string_view message) { return jsonrpc_error(id, kInvalidParams, message); }

Json dispatch_tool_call(const McpServer& server, const Json& id, const Json* params, std::stop_token stop) {
    // 1-2. The params object and the tool's name.
    if (params == nullptr || !params->is_object()) return invalid_params_error(id, "invalid tools/call params");
    auto name_member = params->find("name");
    if (name_member == params->end() || !name_member->is_string()) {
        return invalid_params_error(id, "invalid tools/call params: missing name");
    }
    const std::string& sent = name_member->get_ref<const std::string&>();
    // 3-4. Only the canonical name is used from here; the catalogue was built once, so finding
    // the tool builds nothing.
    const std::string canonical(canonical_tool_name(sent));
    const CatalogueTool* tool = find_catalogue_tool(canonical);
    if (tool == nullptr) return jsonrpc_error(id, kMethodNotFound, "unknown tool: " + sent);
    const ToolPolicy& policy = tool->entry.policy;
    // 5. The write gate looks at the session and the tool only.
    if (!tool_allowed_by_policy(server.enable_write_tools, policy)) {
        return jsonrpc_error(id, kMethodNotFound, "tool disabled by MCP tool policy: " + canonical);
    }
    // 6. MCP makes `arguments` optional, so absent or null is the empty object; any other
    // non-object stays refused.
    static const Json kNoArguments = Json::object();
    const Json* arguments = &kNoArguments;
    auto arguments_member = params->find("arguments");
    if (arguments_member != params->end() && !arguments_member->is_null()) {
        if (!arguments_member->is_object()) {
            return invalid_params_error(id, "invalid tools/call params: arguments must be object");
        }
        arguments = &*arguments_member;
    }
    // 7-8.
    if (auto checked = reject_unknown_arguments(tool->descriptor, *arguments); !checked.ok()) {
        return invalid_params_error(id, checked.error().message());
    }
    if (!inferred_confidence_allowed(server.enable_write_tools, policy, *arguments)) {
        return invalid_params_error(id, kInferredRefused);
    }
    // 9-11. Every row has a handler (the table checks it as it compiles).
    try {
        ToolOutcome outcome = tool->entry.handler(ToolCall{server, *arguments, std::move(stop)});
        if (auto* error = std::get_if<ArgumentError>(&outcome)) return invalid_params_error(id, error->message);
        return tool_call_result(id, std::get<Json>(outcome));
    } catch (const std::exception& ex) {
        return internal_failure(id, ex.what());
    } catch (...) {
        return internal_failure(id, "unknown exception");
    }
}

} // namespace quillmark::mcp
