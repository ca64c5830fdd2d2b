/*
 * Builds the JSON for listing and fetching the prompt and for listing the resource. The listing
 * and the lookup compare against the same name constant, so the name a client is shown is the one
 * the lookup accepts. Only the lookup needs the request id, because it wraps its own result or
 * error.
 */
#include "mcp/catalogue/prompts.h"

#include "mcp/catalogue/workflow_skill.h"
#include "mcp/session/jsonrpc.h"

namespace quillmark::mcp {
namespace {

constexpr const char* kPromptDescription = "How to use Quillmark's MCP tools to navigate this codebase.";

} // namespace

base::Json list_prompts() {
    base::Json prompt = base::Json::object();
    prompt["name"] = kWorkflowPromptName;
    prompt["description"] = kPromptDescription;
    base::Json out = base::Json::object();
    out["prompts"] = base::Json::array({prompt});
    return out;
}

base::Json get_prompt(const base::Json& id, const std::optional<base::Json>& params) {
    // Stays false for absent params, params that aren't an object, a missing name and a name that
    // isn't a string, so all of these get the same error as a wrong name.
    bool known = false;
    if (params && params->is_object()) {
        auto name = params->find("name");
        // The order of the tests matters: the iterator is checked before it is dereferenced, and
        // the type before the string is taken.
        known = name != params->end() && name->is_string() && name->get_ref<const std::string&>() == kWorkflowPromptName;
    }
    if (!known) return jsonrpc_error(id, kInvalidParams, "unknown prompt");
    base::Json content = base::Json::object();
    content["type"] = "text";
    content["text"] = std::string(workflow_skill_text());
    base::Json message = base::Json::object();
    message["role"] = "user";
    message["content"] = std::move(content);
    base::Json result = base::Json::object();
    result["description"] = kPromptDescription;
    result["messages"] = base::Json::array({std::move(message)});
    return jsonrpc_result(id, std::move(result));
}

base::Json list_resources() {
    base::Json resource = base::Json::object();
    resource["uri"] = kContextResourceUri;
    resource["name"] = "Quillmark project context";
    resource["description"] = "Live entity / subsystem / finding counts and index freshness for this project.";
    resource["mimeType"] = "application/json";
    base::Json out = base::Json::object();
    out["resources"] = base::Json::array({std::move(resource)});
    return out;
}

} // namespace quillmark::mcp
