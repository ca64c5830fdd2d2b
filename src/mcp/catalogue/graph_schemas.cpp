// The input schemas of the graph, orientation and source tools: the entity at a line, search,
// callers, execution paths, tracker issues, the one-hop neighbourhood, subsystems, source
// spans, call sites, the orientation packet and declared relations.
#include "mcp/catalogue/tool_input_schemas.h"
#include "mcp/catalogue/tool_schemas.h"

namespace quillmark::mcp {

using base::Json;

// Both members are required, and lines count from 1, so a line of 0 does not match.
Json entity_at_schema() {
    return object_schema(Json{{"file", nonempty_string_schema()}, {"line", integer_schema(1)}}, {"file", "line"});
}

// The kind is any non-empty string, not an enum, so an unknown kind still matches the schema.
Json entity_find_schema() {
    return object_schema(Json{{"pattern", nonempty_string_schema()},
                              {"limit", graph_limit_schema()},
                              {"cursor", cursor_schema()},
                              {"kind", nonempty_string_schema()}},
                         {"pattern"});
}

// Paged by cursor, where the catalogue queries use an offset; the two styles are not
// interchangeable.
Json entity_callers_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"limit", graph_limit_schema()},
                              {"cursor", cursor_schema()}},
                         {"id"});
}

// The depth runs from 1 to 8. There is no limit or cursor, so the depth is the one size a caller
// can set.
Json entity_execution_path_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"max_depth", integer_schema(1, 8)},
                              {"confidence", tool_schema_confidence()}},
                         {"id"});
}

Json entity_issue_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()}, {"include_contained", boolean_schema()}}, {"id"});
}

// Has a limit but no cursor, so a caller who needs more rows can only raise the limit.
Json entity_neighborhood_get_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"confidence", tool_schema_confidence()},
                              {"limit", graph_limit_schema()}},
                         {"id"});
}

Json subsystem_member_list_schema() {
    return object_schema(
        Json{{"id", nonempty_string_schema()}, {"limit", graph_limit_schema()}, {"cursor", cursor_schema()}}, {"id"});
}

// Zero context lines is a valid request, unlike a line number, which starts at 1; 201 is over the
// range.
Json entity_source_get_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()}, {"context_lines", integer_schema(0, 200)}}, {"id"});
}

// The role and path are built first because their defaults are added to the finished enum schemas.
// In JSON Schema a default is only an annotation: validation does not fill it in, so the tool must
// apply "caller" and "all" itself. The kind has no default.
Json entity_call_site_list_schema() {
    Json role = string_enum_schema({"caller", "callee"});
    role["default"] = "caller";
    Json path = string_enum_schema({"all", "production", "test"});
    path["default"] = "all";
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"role", std::move(role)},
                              {"kind", string_enum_schema({"calls", "references"})},
                              {"confidence", tool_schema_confidence()},
                              {"path", std::move(path)}},
                         {"id"});
}

// Since nothing is required, {"file": "a.py"} without a line matches the schema and has to be
// turned away by the tool. With uniqueItems, ["issues", "issues"] does not match, while an empty
// list does.
Json entity_orientation_pack_get_schema() {
    Json include{{"items", string_enum_schema({"tarnwick", "findings", "issues"})},
                 {"type", "array"},
                 {"uniqueItems", true}};
    // Exactly one target (`entity`, or `file` with `line`) is the tool's own rule, not the schema's.
    return object_schema(Json{{"entity", nonempty_string_schema()},
                              {"file", nonempty_string_schema()},
                              {"line", integer_schema(1)},
                              {"include", std::move(include)}});
}

// The direction and kind are closed sets, so a new relation kind must be added here before callers
// can filter on it.
Json entity_relation_list_schema() {
    return object_schema(Json{{"id", nonempty_string_schema()},
                              {"direction", string_enum_schema({"in", "out", "both"})},
                              {"kind", string_enum_schema({"inherits_from", "decorates", "implements", "derives"})},
                              {"confidence", tool_schema_confidence()},
                              {"limit", graph_limit_schema()},
                              {"cursor", cursor_schema()}},
                         {"id"});
}

} // namespace quillmark::mcp
