#include "mcp/pipeline/tool_routes.h"

#include <array>

#include "mcp/catalogue/inspection/entity_resolve.h"
#include "mcp/catalogue/inspection/finding_lists.h"
#include "mcp/catalogue/inspection/guidance_list.h"
#include "mcp/catalogue/inspection/tarnwick_get.h"

namespace quillmark::mcp {
namespace {

// Later steps replace the null handlers as the tools land.
constexpr std::array<ToolRoute, 46> kRoutes = {{
    {"entity_at", nullptr},
    {"entity_find", nullptr},
    {"entity_callers_list", nullptr},
    {"entity_execution_path_list", nullptr},
    {"entity_summary_get", nullptr},
    {"entity_issue_list", nullptr},
    {"entity_neighborhood_get", nullptr},
    {"subsystem_member_list", nullptr},
    {"entity_subsystem_get", nullptr},
    {"project_status_get", nullptr},
    {"llm_config_get", nullptr},
    {"llm_config_set", nullptr},
    {"semantic_config_get", nullptr},
    {"semantic_config_set", nullptr},
    {"entity_summary_preview_cost_get", nullptr},
    {"entity_source_get", nullptr},
    {"entity_call_site_list", nullptr},
    {"entity_orientation_pack_get", nullptr},
    {"analyze_start", nullptr},
    {"analyze_status_get", nullptr},
    {"analyze_cancel", nullptr},
    {"index_diff_get", nullptr},
    {"entity_guidance_list", catalogue::inspection::list_entity_guidance_tool},
    {"propose_guidance", nullptr},
    {"promote_guidance", nullptr},
    {"entity_finding_list", catalogue::inspection::list_entity_findings},
    {"entity_tarnwick_get", catalogue::inspection::get_entity_tarnwick},
    {"entity_tag_list", nullptr},
    {"entity_kind_list", nullptr},
    {"entity_tarnwick_list", nullptr},
    {"module_circular_import_list", nullptr},
    {"entity_coupling_hotspot_list", nullptr},
    {"entity_entry_point_list", nullptr},
    {"entity_http_route_list", nullptr},
    {"entity_data_model_list", nullptr},
    {"entity_test_list", nullptr},
    {"entity_deprecation_list", nullptr},
    {"entity_todo_list", nullptr},
    {"entity_test_caller_list", nullptr},
    {"entity_high_churn_list", nullptr},
    {"entity_recent_change_list", nullptr},
    {"entity_dead_list", nullptr},
    {"entity_semantic_search_list", nullptr},
    {"project_finding_list", catalogue::inspection::list_project_findings},
    {"entity_resolve", catalogue::inspection::resolve_entities_tool},
    {"entity_relation_list", nullptr},
}};

} // namespace

std::span<const ToolRoute> tool_routes() { return kRoutes; }

const ToolRoute* find_tool_route(std::string_view name) {
    for (const auto& route : kRoutes)
        if (route.name == name) return &route;
    return nullptr;
}

base::Json tool_not_available_envelope(std::string_view name) {
    return tool_error_envelope(ToolErrorKind::Internal, "tool " + std::string(name) + " is not available in this build",
                               false);
}

} // namespace quillmark::mcp
