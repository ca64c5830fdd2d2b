#include "mcp/catalogue/tool_policy.h"

#include <algorithm>
#include <utility>

namespace quillmark::mcp {
namespace {

bool is_llm_tier(std::string_view name) {
    return name == "entity_callers_list" || name == "entity_neighborhood_get" || name == "entity_execution_path_list";
}

bool is_exempt(std::string_view name) { return name == "llm_config_set" || name == "semantic_config_set"; }

} // namespace

ToolMetadata tool_metadata_for(std::string_view name) {
    ToolMetadata m;
    auto writes_local = [&](bool spawns = false, bool llm = false) {
        m.read_only = false;
        m.writes_local_state = true;
        m.spawns_process = spawns;
        m.may_call_llm = llm;
    };
    if (name == "analyze_start") {
        writes_local(true);
    } else if (name == "analyze_cancel" || is_exempt(name) || name == "promote_guidance") {
        writes_local();
    } else if (name == "propose_guidance") {
        m.read_only = false;
        m.writes_external_state = true;
    } else if (name == "entity_summary_get") {
        writes_local(false, true);
    } else if (is_llm_tier(name)) {
        m.may_call_llm = true;
    }
    return m;
}

base::Json tool_metadata_json(const ToolMetadata& metadata) {
    base::Json out = base::Json::object();
    const std::pair<const char*, bool> flags[] = {
        {"read_only", metadata.read_only},
        {"writes_local_state", metadata.writes_local_state},
        {"writes_external_state", metadata.writes_external_state},
        {"spawns_process", metadata.spawns_process},
        {"may_call_llm", metadata.may_call_llm},
    };
    for (const auto& [name, set] : flags)
        if (set) out[name] = true;
    return out;
}

bool tool_allowed_by_policy(bool enable_write_tools, std::string_view name) {
    return enable_write_tools || tool_metadata_for(name).read_only || is_exempt(name);
}

bool inferred_confidence_allowed(bool enable_write_tools, std::string_view name, const base::Json& arguments) {
    if (enable_write_tools || !is_llm_tier(name) || !arguments.is_object()) return true;
    auto confidence = arguments.find("confidence");
    if (confidence == arguments.end() || !confidence->is_string()) return true;
    const auto& value = confidence->get_ref<const std::string&>();
    return value != "inferred" && value != "all";
}

void filter_write_gated_tools(std::vector<ToolDescriptor>& tools, bool enable_write_tools) {
    std::erase_if(tools, [&](const ToolDescriptor& t) { return !tool_allowed_by_policy(enable_write_tools, t.name); });
}

} // namespace quillmark::mcp
