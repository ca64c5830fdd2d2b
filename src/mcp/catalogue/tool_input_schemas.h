// The input schema of each tool whose schema is its own (the others take a shared shape from
// tool_schemas.h): one builder per schema, which the tool's row in the catalogue table names.
#pragma once

#include "base/json/json.h"

namespace quillmark::mcp {

// Graph, orientation and source tools (graph_schemas.cpp).
base::Json entity_at_schema();
base::Json entity_find_schema();
base::Json entity_callers_list_schema();
base::Json entity_execution_path_list_schema();
base::Json entity_issue_list_schema();
base::Json entity_neighborhood_get_schema();
base::Json subsystem_member_list_schema();
base::Json entity_source_get_schema();
base::Json entity_call_site_list_schema();
base::Json entity_orientation_pack_get_schema();
base::Json entity_relation_list_schema();

// Analyze-run, configuration and guidance tools (status_schemas.cpp).
base::Json llm_config_set_schema();
base::Json semantic_config_set_schema();
base::Json run_id_schema();
base::Json index_diff_get_schema();
base::Json propose_guidance_schema();
base::Json promote_guidance_schema();

// Catalogue queries (catalogue_query_schemas.cpp).
base::Json entity_page_schema();
base::Json entity_finding_list_schema();
base::Json entity_tag_list_schema();
base::Json entity_kind_list_schema();
base::Json entity_tarnwick_list_schema();
base::Json module_circular_import_list_schema();
base::Json entity_coupling_hotspot_list_schema();
// The scoped tag shortcuts, without and with `since`.
base::Json scoped_page_schema();
base::Json scoped_page_since_schema();
base::Json entity_dead_list_schema();
base::Json entity_semantic_search_list_schema();
base::Json project_finding_list_schema();
base::Json entity_resolve_schema();

} // namespace quillmark::mcp
