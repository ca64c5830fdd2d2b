// The 39 legacy names in catalogue order. No legacy name is the target of another row, so a
// name is mapped at most once.
#include "mcp/catalogue/tool_aliases.h"

#include <utility>

namespace quillmark::mcp {
namespace {

// Five rows map a name to itself: entity_at, analyze_start, analyze_cancel, propose_guidance and
// promote_guidance. They record names that did not change; the lookup would give the same text
// without them, because a name that matches no row is returned as it came.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"entity_at", "entity_at"},
    {"find_entity", "entity_find"},
    {"callers_of", "entity_callers_list"},
    {"execution_paths_from", "entity_execution_path_list"},
    {"summary", "entity_summary_get"},
    {"issues_for", "entity_issue_list"},
    {"neighborhood", "entity_neighborhood_get"},
    {"subsystem_members", "subsystem_member_list"},
    {"subsystem_of", "entity_subsystem_get"},
    {"project_status", "project_status_get"},
    {"summary_preview_cost", "entity_summary_preview_cost_get"},
    {"source_for_entity", "entity_source_get"},
    {"call_sites", "entity_call_site_list"},
    {"orientation_pack", "entity_orientation_pack_get"},
    {"analyze_start", "analyze_start"},
    {"analyze_status", "analyze_status_get"},
    {"analyze_cancel", "analyze_cancel"},
    {"index_diff", "index_diff_get"},
    {"guidance_for", "entity_guidance_list"},
    {"propose_guidance", "propose_guidance"},
    {"promote_guidance", "promote_guidance"},
    {"findings_for", "entity_finding_list"},
    {"tarnwick_for", "entity_tarnwick_get"},
    {"find_by_tag", "entity_tag_list"},
    {"find_by_kind", "entity_kind_list"},
    {"find_by_tarnwick", "entity_tarnwick_list"},
    {"find_circular_imports", "module_circular_import_list"},
    {"find_coupling_hotspots", "entity_coupling_hotspot_list"},
    {"find_entry_points", "entity_entry_point_list"},
    {"find_http_routes", "entity_http_route_list"},
    {"find_data_models", "entity_data_model_list"},
    {"find_tests", "entity_test_list"},
    {"find_deprecations", "entity_deprecation_list"},
    {"find_todos", "entity_todo_list"},
    {"what_tests_this", "entity_test_caller_list"},
    {"high_churn", "entity_high_churn_list"},
    {"recently_changed", "entity_recent_change_list"},
    {"find_dead_code", "entity_dead_list"},
    {"search_semantic", "entity_semantic_search_list"},
};

} // namespace

// Scans the table from the top and stops at the first match. "summary" becomes
// "entity_summary_get", while "Summary" matches no row and comes back unchanged.
std::string_view canonical_tool_name(std::string_view name) {
    // The bindings refer to the static rows, so the returned view stays valid after the loop.
    for (const auto& [legacy, canonical] : kAliases)
        if (legacy == name) return canonical;
    // This covers both a name that is already canonical and one that is no tool, and the caller
    // cannot tell them apart from the result. The view points at the caller's buffer, so that
    // buffer must outlive it.
    return name;
}

} // namespace quillmark::mcp
