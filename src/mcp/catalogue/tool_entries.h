// The catalogue's entries as constants: each tool's name, its description for coding agents and
// the function that builds its input schema. They live in one source per group of tools;
// build_tool_list lays them out in the catalogue's order.
#pragma once

#include <string_view>

#include "base/json/json.h"

namespace quillmark::mcp::tool_entries {

struct ToolEntry {
    std::string_view name;
    std::string_view description;
    base::Json (*input_schema)();
};

// Graph, orientation and source tools (graph_tools.cpp).
extern const ToolEntry entity_at;
extern const ToolEntry entity_find;
extern const ToolEntry entity_callers_list;
extern const ToolEntry entity_execution_path_list;
extern const ToolEntry entity_issue_list;
extern const ToolEntry entity_neighborhood_get;
extern const ToolEntry subsystem_member_list;
extern const ToolEntry entity_subsystem_get;
extern const ToolEntry entity_source_get;
extern const ToolEntry entity_call_site_list;
extern const ToolEntry entity_orientation_pack_get;
extern const ToolEntry entity_relation_list;

// Status, summary, analyze-run, configuration and guidance tools (status_tools.cpp).
extern const ToolEntry entity_summary_get;
extern const ToolEntry project_status_get;
extern const ToolEntry llm_config_get;
extern const ToolEntry llm_config_set;
extern const ToolEntry semantic_config_get;
extern const ToolEntry semantic_config_set;
extern const ToolEntry entity_summary_preview_cost_get;
extern const ToolEntry analyze_start;
extern const ToolEntry analyze_status_get;
extern const ToolEntry analyze_cancel;
extern const ToolEntry index_diff_get;
extern const ToolEntry propose_guidance;
extern const ToolEntry promote_guidance;

// Catalogue queries (catalogue_query_tools.cpp).
extern const ToolEntry entity_guidance_list;
extern const ToolEntry entity_finding_list;
extern const ToolEntry entity_tarnwick_get;
extern const ToolEntry entity_tag_list;
extern const ToolEntry entity_kind_list;
extern const ToolEntry entity_tarnwick_list;
extern const ToolEntry module_circular_import_list;
extern const ToolEntry entity_coupling_hotspot_list;
extern const ToolEntry entity_entry_point_list;
extern const ToolEntry entity_http_route_list;
extern const ToolEntry entity_data_model_list;
extern const ToolEntry entity_test_list;
extern const ToolEntry entity_deprecation_list;
extern const ToolEntry entity_todo_list;
extern const ToolEntry entity_test_caller_list;
extern const ToolEntry entity_high_churn_list;
extern const ToolEntry entity_recent_change_list;
extern const ToolEntry entity_dead_list;
extern const ToolEntry entity_semantic_search_list;
extern const ToolEntry project_finding_list;
extern const ToolEntry entity_resolve;

} // namespace quillmark::mcp::tool_entries
