/*
 * Binds each catalogue tool name to its handler in one compile-time table and offers two ways to
 * read it: the whole table as a span, or one entry found by name. A lookup has three outcomes that
 * a caller must keep apart: a null pointer for an unknown name, a route whose handler is null, and
 * a route that can be called. The second outcome is what the not-available envelope is for, so the
 * lookup itself builds no error. The table is constant and has static storage, so reading it needs
 * no lock, no set-up call and no particular order.
 */
#include "mcp/pipeline/tool_routes.h"

#include <array>

#include "mcp/catalogue/faceted/entity_facets.h"
#include "mcp/catalogue/faceted/taint_facet.h"
#include "mcp/catalogue/inspection/entity_resolve.h"
#include "mcp/catalogue/inspection/finding_lists.h"
#include "mcp/catalogue/inspection/guidance_list.h"
#include "mcp/catalogue/inspection/tarnwick_get.h"
#include "mcp/catalogue/semantic/semantic_search.h"
#include "mcp/catalogue/shortcuts/change_history.h"
#include "mcp/catalogue/shortcuts/dead_code.h"
#include "mcp/catalogue/shortcuts/graph_shortcuts.h"
#include "mcp/catalogue/shortcuts/tag_shortcuts.h"
#include "mcp/catalogue/shortcuts/test_callers.h"
#include "mcp/tools/analyze/analyze_tools.h"
#include "mcp/tools/graph/call_sites.h"
#include "mcp/tools/graph/callers.h"
#include "mcp/tools/graph/entity_at.h"
#include "mcp/tools/graph/entity_issues.h"
#include "mcp/tools/graph/execution_paths.h"
#include "mcp/tools/graph/find_entities.h"
#include "mcp/tools/graph/neighborhood.h"
#include "mcp/tools/graph/relations.h"
#include "mcp/tools/graph/subsystem_membership.h"
#include "mcp/tools/guidance/guidance_proposal_tools.h"
#include "mcp/tools/orientation/orientation_pack.h"
#include "mcp/tools/settings/config_tools.h"
#include "mcp/tools/source/entity_source_tool.h"
#include "mcp/tools/status/index_diff.h"
#include "mcp/tools/status/project_status.h"
#include "mcp/tools/summary/entity_summary.h"
#include "mcp/tools/summary/summary_preview.h"

namespace quillmark::mcp {
namespace {

// Later steps replace the null handlers as the tools land.
constexpr std::array<ToolRoute, 46> kRoutes = {{
    {"entity_at", tools::graph::entity_at_tool},
    {"entity_find", tools::graph::entity_find_tool},
    {"entity_callers_list", tools::graph::entity_callers_list},
    {"entity_execution_path_list", tools::graph::entity_execution_path_list},
    {"entity_summary_get", tools::summary::entity_summary_get_tool},
    {"entity_issue_list", tools::graph::list_entity_issues},
    {"entity_neighborhood_get", tools::graph::entity_neighborhood_get},
    {"subsystem_member_list", tools::graph::subsystem_member_list_tool},
    {"entity_subsystem_get", tools::graph::entity_subsystem_get_tool},
    {"project_status_get", tools::status::project_status},
    {"llm_config_get", tools::settings::llm_config_get_tool},
    {"llm_config_set", tools::settings::llm_config_set_tool},
    {"semantic_config_get", tools::settings::semantic_config_get_tool},
    {"semantic_config_set", tools::settings::semantic_config_set_tool},
    {"entity_summary_preview_cost_get", tools::summary::entity_summary_preview_cost_get_tool},
    {"entity_source_get", tools::source::entity_source_get_tool},
    {"entity_call_site_list", tools::graph::entity_call_site_list},
    {"entity_orientation_pack_get", tools::orientation::build_orientation_pack},
    {"analyze_start", tools::analyze::analyze_start_tool},
    {"analyze_status_get", tools::analyze::analyze_status_get_tool},
    {"analyze_cancel", tools::analyze::analyze_cancel_tool},
    {"index_diff_get", tools::status::index_diff_get_tool},
    {"entity_guidance_list", catalogue::inspection::list_entity_guidance_tool},
    {"propose_guidance", tools::guidance::propose_guidance_tool},
    {"promote_guidance", tools::guidance::promote_guidance_tool},
    {"entity_finding_list", catalogue::inspection::list_entity_findings},
    {"entity_tarnwick_get", catalogue::inspection::get_entity_tarnwick},
    {"entity_tag_list", catalogue::faceted::entity_tag_list_tool},
    {"entity_kind_list", catalogue::faceted::entity_kind_list_tool},
    {"entity_tarnwick_list", catalogue::faceted::entity_tarnwick_list_tool},
    {"module_circular_import_list", catalogue::shortcuts::module_circular_import_list_tool},
    {"entity_coupling_hotspot_list", catalogue::shortcuts::entity_coupling_hotspot_list_tool},
    {"entity_entry_point_list", catalogue::shortcuts::entity_entry_point_list_tool},
    {"entity_http_route_list", catalogue::shortcuts::entity_http_route_list_tool},
    {"entity_data_model_list", catalogue::shortcuts::entity_data_model_list_tool},
    {"entity_test_list", catalogue::shortcuts::entity_test_list_tool},
    {"entity_deprecation_list", catalogue::shortcuts::entity_deprecation_list_tool},
    {"entity_todo_list", catalogue::shortcuts::entity_todo_list_tool},
    {"entity_test_caller_list", catalogue::shortcuts::entity_test_caller_list_tool},
    {"entity_high_churn_list", catalogue::shortcuts::entity_high_churn_list_tool},
    {"entity_recent_change_list", catalogue::shortcuts::entity_recent_change_list_tool},
    {"entity_dead_list", catalogue::shortcuts::entity_dead_list_tool},
    {"entity_semantic_search_list", &catalogue::semantic::entity_semantic_search_list},
    {"project_finding_list", catalogue::inspection::list_project_findings},
    {"entity_resolve", catalogue::inspection::resolve_entities_tool},
    {"entity_relation_list", tools::graph::entity_relation_list_tool},
}};

} // namespace

// The span views the constant table itself, so nothing is copied and the view stays valid for the
// life of the program. Its length comes from the array type, 46. With fewer initializers than
// that, the remaining entries would still be in the span, with an empty name and a null handler,
// so change the size together with the entries.
std::span<const ToolRoute> tool_routes() { return kRoutes; }

// Compares names exactly, including case: "entity_at" finds the first entry, while "Entity_At"
// finds nothing. A non-null result says only that the name is in the table, so test its handler
// before calling it.
const ToolRoute* find_tool_route(std::string_view name) {
    // The loop variable has to be a reference, because the address returned below must point into
    // the table; the address of a by-value copy would dangle. The scan stops at the first match,
    // so a second entry with the same name would never be reached.
    for (const auto& route : kRoutes)
        if (route.name == name) return &route;
    // Null is an ordinary answer here, so the result has to be tested before it is dereferenced.
    return nullptr;
}

// Builds the error as a value and does not look the name up, so it is the caller that decides when
// a route lacks its handler.
base::Json tool_not_available_envelope(std::string_view name) {
    // The name is copied into a std::string so that it can be joined to the literals. The final
    // false marks the failure as not retryable: the table is fixed at compile time, so the same
    // call would meet the same route again.
    return tool_error_envelope(ToolErrorKind::Internal, "tool " + std::string(name) + " is not available in this build",
                               false);
}

} // namespace quillmark::mcp
