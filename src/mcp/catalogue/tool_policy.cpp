/*
 * Answers two questions about a call: whether the session may use the tool, and whether it may ask
 * for the given confidence. Each has a form that takes a policy already at hand and a form that
 * takes a name, which looks the policy up and passes it on, so the rule itself is written once.
 * The list filter uses the same write gate by name, so a listed tool is one the gate admits. The
 * flags also go out as JSON metadata.
 */
#include "mcp/catalogue/tool_policy.h"

#include <algorithm>
#include <utility>

namespace quillmark::mcp {
namespace {

// A name that is no tool has the policy of a read-only one: the gates never refuse it, and the
// dispatcher refuses it as unknown before it asks them.
const ToolPolicy& policy_of(std::string_view name) {
    // Static because the function returns a reference, which would dangle if it named a local
    // object.
    static constexpr ToolPolicy kNoTool{};
    const ToolEntry* entry = find_tool_entry(name);
    return entry == nullptr ? kNoTool : entry->policy;
}

} // namespace

ToolMetadata tool_metadata_for(std::string_view name) { return policy_of(name).metadata; }

base::Json tool_metadata_json(const ToolMetadata& metadata) {
    base::Json out = base::Json::object();
    const std::pair<const char*, bool> flags[] = {
        {"read_only", metadata.read_only},
        {"writes_local_state", metadata.writes_local_state},
        {"writes_external_state", metadata.writes_external_state},
        {"spawns_process", metadata.spawns_process},
        {"may_call_llm", metadata.may_call_llm},
    };
    // A reader has to take a missing flag as false; a tool with no flag set gives `{}`.
    for (const auto& [name, set] : flags)
        if (set) out[name] = true;
    return out;
}

bool tool_allowed_by_policy(bool enable_write_tools, std::string_view name) {
    return tool_allowed_by_policy(enable_write_tools, policy_of(name));
}

bool tool_allowed_by_policy(bool enable_write_tools, const ToolPolicy& policy) {
    // Any one of the three is enough: with write tools off, a tool that is not read-only still
    // passes if it is marked exempt.
    return enable_write_tools || policy.metadata.read_only || policy.write_gate_exempt;
}

bool inferred_confidence_allowed(bool enable_write_tools, std::string_view name, const base::Json& arguments) {
    return inferred_confidence_allowed(enable_write_tools, policy_of(name), arguments);
}

bool inferred_confidence_allowed(bool enable_write_tools, const ToolPolicy& policy, const base::Json& arguments) {
    // The order matters: find is reached only once the arguments are known to be an object.
    if (enable_write_tools || !policy.llm_tier || !arguments.is_object()) return true;
    auto confidence = arguments.find("confidence");
    // A missing or non-string confidence passes, since this gate judges only the two values below.
    // Reporting a wrong type is left to the argument reader.
    if (confidence == arguments.end() || !confidence->is_string()) return true;
    const auto& value = confidence->get_ref<const std::string&>();
    return value != "inferred" && value != "all";
}

void filter_write_gated_tools(std::vector<ToolDescriptor>& tools, bool enable_write_tools) {
    std::erase_if(tools, [&](const ToolDescriptor& t) { return !tool_allowed_by_policy(enable_write_tools, t.name); });
}

} // namespace quillmark::mcp
