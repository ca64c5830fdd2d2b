/*
 * Answers MCP requests for a project without an index, using only the message and the project
 * root. A request passes through the notification test, then the check of its method, then a chain
 * of exact name comparisons that ends in "method not found". The same no-index text serves as the
 * result of a tool call and, wrapped in more explanation, as the instructions sent on initialize.
 * No state is kept between messages, so initialize need not come first.
 */
#include "mcp/session/degraded.h"

#include <fmt/format.h>

#include "mcp/catalogue/prompts.h"
#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/session/initialize.h"
#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {

// The root is inserted as given at all three places marked {0}: with "/srv/app" the missing file
// reads /srv/app/.kest/quillmark/quillmark.db.
std::string no_index_text(std::string_view root) {
    return fmt::format(
        "Quillmark has no index for this project yet ({0}/.kest/quillmark/quillmark.db is missing), so the structural "
        "graph has not been built and every Quillmark tool is unavailable. Run `quillmark install --path {0}` then "
        "`quillmark analyze {0}` in a terminal to extract the entity / edge graph, then reconnect this MCP server.",
        root);
}

std::string no_index_instructions(std::string_view root) {
    return "\u26a0 NO INDEX. " + no_index_text(root) +
           "\n\nNormally Quillmark answers \"what calls X\", \"where is X defined\", \"what subsystem is X in\" from a "
           "pre-extracted graph instead of grepping the tree \u2014 but it needs an index first. `tools/list` still "
           "shows the surface; any tool call returns this same instruction until the index exists.";
}

std::optional<base::Json> handle_mcp_request(const base::Json& message, std::string_view root) {
    // This has to come before any error answer, since a notification gets no reply even when its
    // method is unknown.
    if (is_notification(message)) return std::nullopt;
    base::Json id = request_id(message);
    const base::Json* method = nullptr;
    if (message.is_object()) {
        auto found = message.find("method");
        if (found != message.end()) method = &*found;
    }
    // A message that is not an object, such as an array, also ends here, with a null id. Past this
    // line the message is known to be an object, so the params lookups below need no check of
    // their own.
    if (method == nullptr || !method->is_string()) return jsonrpc_error(id, kInvalidRequest, "invalid request");
    const auto& name = method->get_ref<const std::string&>();
    if (name == "initialize") {
        auto params = message.find("params");
        const base::Json* asked = params == message.end() ? nullptr : &*params;
        // False leaves resources out of the capabilities, in line with the chain below, which has
        // no resources methods.
        return jsonrpc_result(id, initialize_result(false, no_index_instructions(root), answered_protocol_version(asked)));
    }
    if (name == "tools/list") {
        base::Json result = base::Json::object();
        result["tools"] = list_tools(false);
        return jsonrpc_result(id, std::move(result));
    }
    // The tool name and arguments are not looked at. The text goes out as a result with isError
    // set, not as a JSON-RPC error.
    if (name == "tools/call") {
        base::Json item = base::Json::object();
        item["type"] = "text";
        item["text"] = no_index_text(root);
        base::Json result = base::Json::object();
        result["content"] = base::Json::array({std::move(item)});
        result["isError"] = true;
        return jsonrpc_result(id, std::move(result));
    }
    if (name == "prompts/list") return jsonrpc_result(id, list_prompts());
    if (name == "prompts/get") {
        auto params = message.find("params");
        return get_prompt(id, params == message.end() ? std::nullopt : std::optional<base::Json>(*params));
    }
    // Every MCP peer must answer ping; a client's liveness check would otherwise fail.
    if (name == "ping") return jsonrpc_result(id, base::Json::object());
    return jsonrpc_error(id, kMethodNotFound, "method not found");
}

} // namespace quillmark::mcp
