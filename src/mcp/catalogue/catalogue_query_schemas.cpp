// The input schemas of the catalogue queries: paged, stateless reads over guidance, findings,
// taint facts, tags, kinds, import cycles, coupling, the tag shortcuts, test callers, churn,
// recent change, dead code, semantic search and batch resolution.
#include "mcp/catalogue/tool_input_schemas.h"
#include "mcp/catalogue/tool_schemas.h"

namespace quillmark::mcp {

using base::Json;

// A page of rows about one entity: guidance sheets, test callers.
Json entity_page_schema() {
    return object_schema(
        Json{{"id", nonempty_string_schema()}, {"limit", catalogue_limit_schema()}, {"offset", offset_schema()}},
        {"id"});
}

Json entity_finding_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"filter", finding_filter_schema()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}},
                         {"id"});
}

Json entity_tag_list_schema() { return tool_schema_keyed_page({{"tag", true}}); }

Json entity_kind_list_schema() { return tool_schema_keyed_page({{"kind", true}}); }

Json entity_tarnwick_list_schema() {
    Json out = tool_schema_keyed_page({{"tier", false}, {"group", false}});
    out["properties"]["has_findings"] = boolean_schema();
    return out;
}

Json module_circular_import_list_schema() {
    return object_schema(Json{{"scope", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}});
}

Json entity_coupling_hotspot_list_schema() {
    return object_schema(Json{{"scope", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"app_only", boolean_schema()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}});
}

Json scoped_page_schema() { return tool_schema_scoped_page(false); }

Json scoped_page_since_schema() { return tool_schema_scoped_page(true); }

Json entity_dead_list_schema() {
    return object_schema(Json{{"scope", nonempty_string_schema()},
                              {"roots", string_enum_schema({"explicit", "auto"})},
                              {"app_only", boolean_schema()},
                              {"limit", catalogue_limit_schema()},
                              {"offset", offset_schema()}});
}

Json entity_semantic_search_list_schema() {
    // The one catalogue query whose page stops at 100, the graph tools' bound.
    return object_schema(Json{{"query", nonempty_string_schema()},
                              {"scope", nonempty_string_schema()},
                              {"limit", graph_limit_schema()},
                              {"offset", offset_schema()}},
                         {"query"});
}

Json project_finding_list_schema() {
    return object_schema(
        Json{{"filter", finding_filter_schema()}, {"limit", catalogue_limit_schema()}, {"offset", offset_schema()}});
}

Json entity_resolve_schema() {
    auto names = [] {
        return Json{{"items", nonempty_string_schema()}, {"maxItems", 2000u}, {"minItems", 1u}, {"type", "array"}};
    };
    Json out = object_schema(Json{{"qualnames", names()},
                                  {"identifiers", names()},
                                  {"kind", nonempty_string_schema()},
                                  {"plugin", nonempty_string_schema()}});
    // Either list (or both) must be given; neither is required on its own.
    out["anyOf"] = Json::array({Json{{"required", Json::array({"qualnames"})}},
                                Json{{"required", Json::array({"identifiers"})}}});
    return out;
}

} // namespace quillmark::mcp
