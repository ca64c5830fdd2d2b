// The catalogue in its fixed order, and the JSON form tools/list writes for each descriptor.
#include "mcp/catalogue/tool_catalogue.h"

#include <array>

#include "mcp/catalogue/tool_entries.h"
#include "mcp/catalogue/tool_policy.h"

namespace quillmark::mcp {
namespace {

namespace e = tool_entries;

// The order agents see in tools/list and in the initialize instructions.
constexpr std::array<const e::ToolEntry*, 46> kCatalogue = {
    &e::entity_at,
    &e::entity_find,
    &e::entity_callers_list,
    &e::entity_execution_path_list,
    &e::entity_summary_get,
    &e::entity_issue_list,
    &e::entity_neighborhood_get,
    &e::subsystem_member_list,
    &e::entity_subsystem_get,
    &e::project_status_get,
    &e::llm_config_get,
    &e::llm_config_set,
    &e::semantic_config_get,
    &e::semantic_config_set,
    &e::entity_summary_preview_cost_get,
    &e::entity_source_get,
    &e::entity_call_site_list,
    &e::entity_orientation_pack_get,
    &e::analyze_start,
    &e::analyze_status_get,
    &e::analyze_cancel,
    &e::index_diff_get,
    &e::entity_guidance_list,
    &e::propose_guidance,
    &e::promote_guidance,
    &e::entity_finding_list,
    &e::entity_tarnwick_get,
    &e::entity_tag_list,
    &e::entity_kind_list,
    &e::entity_tarnwick_list,
    &e::module_circular_import_list,
    &e::entity_coupling_hotspot_list,
    &e::entity_entry_point_list,
    &e::entity_http_route_list,
    &e::entity_data_model_list,
    &e::entity_test_list,
    &e::entity_deprecation_list,
    &e::entity_todo_list,
    &e::entity_test_caller_list,
    &e::entity_high_churn_list,
    &e::entity_recent_change_list,
    &e::entity_dead_list,
    &e::entity_semantic_search_list,
    &e::project_finding_list,
    &e::entity_resolve,
    &e::entity_relation_list,
};

std::vector<ToolDescriptor> listed_tools(bool enable_write_tools) {
    auto tools = build_tool_list();
    filter_write_gated_tools(tools, enable_write_tools);
    return tools;
}

} // namespace

std::vector<ToolDescriptor> build_tool_list() {
    std::vector<ToolDescriptor> tools;
    tools.reserve(kCatalogue.size());
    for (const auto* entry : kCatalogue)
        tools.push_back(ToolDescriptor{std::string(entry->name), std::string(entry->description), entry->input_schema()});
    return tools;
}

base::Json tool_descriptor_json(const ToolDescriptor& tool) {
    base::Json out = base::Json::object();
    out["description"] = tool.description;
    out["inputSchema"] = tool.input_schema;
    out["metadata"] = tool_metadata_json(tool_metadata_for(tool.name));
    out["name"] = tool.name;
    return out;
}

base::Json list_tools(bool enable_write_tools) {
    base::Json out = base::Json::array();
    for (const auto& t : listed_tools(enable_write_tools)) out.push_back(tool_descriptor_json(t));
    return out;
}

std::string listed_tool_names(bool enable_write_tools) {
    std::string out;
    for (const auto& t : listed_tools(enable_write_tools)) {
        if (!out.empty()) out += ", ";
        out += t.name;
    }
    return out;
}

} // namespace quillmark::mcp
