// Legacy tool names: the 39 rows, and the names that must pass through untouched.
#include "mcp/tools/tool_entries.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mcp/catalogue/tool_catalogue.h"
#include "mcp/catalogue/tool_policy.h"

namespace quillmark::mcp {
namespace {

// Pins the table that translates legacy tool names into the catalogue's names. Each pair is run
// through canonical_tool_name and checked against the tool list the server really builds, so
// renaming a tool without updating the table fails here. Names that are not legacy must come back
// as a view of the caller's own bytes, and the policy check has to be applied after the
// translation.
struct Row {
    const char* legacy;
    const char* canonical;
};

// Written out by hand and not taken from the implementation, so a mistake there cannot repeat
// itself here.
const Row kRows[] = {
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

TEST(ToolAliases, EveryLegacyNameMapsToItsCatalogueTool) {
    std::set<std::string> catalogue;
    for (const auto& t : build_tool_list()) catalogue.insert(t.name);
    // Counts the legacy names that were kept as they were, such as entity_at and analyze_start.
    int self_maps = 0;
    for (const auto& row : kRows) {
        EXPECT_EQ(canonical_tool_name(row.legacy), row.canonical) << row.legacy;
        EXPECT_TRUE(catalogue.contains(row.canonical)) << row.canonical;
        // A canonical name maps to itself: the table never chains.
        EXPECT_EQ(canonical_tool_name(row.canonical), row.canonical) << row.canonical;
        // Both members are plain pointers, so one side is wrapped in a string_view; a bare ==
        // would compare addresses.
        if (std::string_view(row.legacy) == row.canonical) ++self_maps;
    }
    // Catches a row that was dropped or added without thought. A new alias has to change this
    // count, and the next one too if the name maps to itself.
    EXPECT_EQ(std::size(kRows), 39u);
    EXPECT_EQ(self_maps, 5);
}

TEST(ToolAliases, OtherNamesPassUnchanged) {
    // Current names with no legacy form, other letter case, blanks on either side, a truncated
    // name, the empty name and a trailing newline: matching is exact and nothing is normalised.
    for (const char* name : {"entity_find", "llm_config_get", "llm_config_set", "semantic_config_get",
                             "semantic_config_set", "project_finding_list", "entity_resolve", "entity_relation_list",
                             "Find_Entity", "FIND_ENTITY", "find_entity ", " find_entity", "find_entit", "", "summary\n"}) {
        // Kept in a named string because the result is a view into it; a temporary would be gone
        // before the comparison.
        const std::string sent = name;
        const std::string_view got = canonical_tool_name(sent);
        EXPECT_EQ(got, sent);
        EXPECT_EQ(got.data(), sent.data()) << "'" << sent << "' must come back as the caller's own bytes";
    }
}

TEST(ToolAliases, TheWriteGateSeesTheCanonicalName) {
    EXPECT_EQ(canonical_tool_name("summary"), "entity_summary_get");
    // With false as the first argument the policy refuses entity_summary_get but lets the legacy
    // spelling through, since it does not recognise it. Checking the name as sent would open the
    // gate to a tool that spends tokens and writes to the cache.
    EXPECT_FALSE(tool_allowed_by_policy(false, canonical_tool_name("summary")));
    EXPECT_TRUE(tool_allowed_by_policy(false, "summary")); // as sent it would look read-only
}

} // namespace
} // namespace quillmark::mcp
