/*
 * Routes one parsed message to the code that answers its method, and produces the project snapshot
 * offered as a resource. Params are looked up once and passed on as a pointer into the message,
 * null when absent, so each method judges its own params. Most methods are answered on the calling
 * thread; the snapshot query goes to the blocking pool while the caller waits for its result.
 * Server settings enter through the write-tools flag, which shapes both the initialize answer and
 * the tool list.
 */
#include "mcp/session/method_dispatch.h"

#include <future>
#include <memory>

#include "base/log/log.h"
#include "mcp/catalogue/prompts.h"
#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/pipeline/dispatch_tool_call.h"
#include "mcp/session/initialize.h"
#include "mcp/session/jsonrpc.h"
#include "mcp/tools/status/project_snapshot.h"

namespace quillmark::mcp {
namespace {

using base::Json;

// The pointer refers into the given object and is valid only while that object lives. A value that
// is not an object gives null, so params sent as an array read as having no members.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Json resources_read(const McpServer& server, base::BlockingPool& pool, const Json& id, const Json* params) {
    const Json* uri = params != nullptr ? member(*params, "uri") : nullptr;
    if (uri == nullptr || !uri->is_string()) {
        return jsonrpc_error(id, kInvalidParams, "invalid resources/read params: missing uri");
    }
    // Exact comparison with the one known resource; any other uri is reported as invalid params
    // and the index is not read.
    if (uri->get_ref<const std::string&>() != kContextResourceUri) {
        return jsonrpc_error(id, kInvalidParams, "unknown resource: " + uri->get<std::string>());
    }
    return jsonrpc_result(id, read_context_resource(server, pool));
}

} // namespace

// Do not call this from a job on the same pool: it blocks until its own job has run, which could
// deadlock if no worker is left.
Json read_context_resource(const McpServer& server, base::BlockingPool& pool) {
    // The query runs on the pool (interact turns a throw into PoolInteract) while this waits;
    // git and the file stats follow once the connection is back.
    auto promise = std::make_shared<std::promise<base::Result<std::string>>>();
    auto answer = promise->get_future();
    // The server can be captured by reference because this function waits for the job. The promise
    // is shared, so it stays alive until both sides are done with it.
    bool queued = pool.submit([&server, promise](std::stop_token) {
        try {
            // The resource shows the snapshot alone: there is nothing else to read.
            auto read = tools::status::with_pooled_freshness(server.pool, server.project_root, true,
                                                        [](storage::Connection&) -> base::Result<bool> { return true; });
            if (!read.ok()) return promise->set_value(std::move(read).take_error());
            promise->set_value(base::dump_compact(tools::status::serialize_snapshot(read->snapshot)));
        } catch (const std::exception& ex) {
            // The exception becomes an error value, so the waiting side receives a Result here,
            // not a rethrow.
            promise->set_value(base::fail(std::string("snapshot failed: ") + ex.what()));
        }
    });
    base::Result<std::string> text = base::fail("pool interact error: the blocking pool is shut down");
    // Waiting is right only if the job was accepted. After a refusal nothing would fill the
    // promise, so the error set above stands.
    if (queued) text = answer.get();
    std::string body;
    if (text.ok()) {
        body = std::move(text).value();
    } else {
        base::log::warn("quillmark_mcp", "quillmark://context snapshot failed", {{"error", text.error().message()}});
        // The failure goes to the log while the client still gets a normal result with fallback
        // text.
        body = tools::status::context_fallback_json();
    }
    Json content = Json::object();
    content["mimeType"] = "application/json";
    content["text"] = std::move(body);
    content["uri"] = kContextResourceUri;
    Json result = Json::object();
    result["contents"] = Json::array({std::move(content)});
    return result;
}

std::optional<Json> handle_jsonrpc_request(const McpServer& server, base::BlockingPool& pool, const Json& message) {
    if (is_notification(message)) return std::nullopt;
    Json id = request_id(message);
    const Json* method = member(message, "method");
    if (method == nullptr || !method->is_string()) return jsonrpc_error(id, kInvalidRequest, "invalid request");
    const auto& name = method->get_ref<const std::string&>();
    const Json* params = member(message, "params");
    if (name == "initialize") {
        return jsonrpc_result(id, server_instructions(server.enable_write_tools, answered_protocol_version(params)));
    }
    if (name == "tools/list") {
        Json result = Json::object();
        result["tools"] = list_tools(server.enable_write_tools);
        return jsonrpc_result(id, std::move(result));
    }
    // The empty stop token can never signal a stop, so a tool call made through here cannot be
    // cancelled. RequestLoop takes tools/call requests out before it calls this function.
    if (name == "tools/call") return dispatch_tool_call(server, id, params, {});
    if (name == "prompts/list") return jsonrpc_result(id, list_prompts());
    if (name == "prompts/get") return get_prompt(id, params != nullptr ? std::optional<Json>(*params) : std::nullopt);
    if (name == "resources/list") return jsonrpc_result(id, list_resources());
    if (name == "resources/read") return resources_read(server, pool, id, params);
    // Every MCP peer must answer ping; a client's liveness check would otherwise fail.
    if (name == "ping") return jsonrpc_result(id, Json::object());
    return jsonrpc_error(id, kMethodNotFound, "method not found");
}

} // namespace quillmark::mcp
