// Shared input-schema building blocks. `base::Json` keeps object members in byte order, so the
// written schemas come out sorted whatever order they are filled in.
#include "mcp/catalogue/tool_schemas.h"

#include <string>

namespace quillmark::mcp {

using base::Json;

Json nonempty_string_schema() { return Json{{"minLength", 1u}, {"type", "string"}}; }

Json boolean_schema() { return Json{{"type", "boolean"}}; }

Json integer_schema(std::uint64_t minimum) { return Json{{"minimum", minimum}, {"type", "integer"}}; }

// Adds the upper bound to the one-sided form: (1, 100) gives {"maximum": 100, "minimum": 1,
// "type": "integer"}. Nothing checks that the minimum is not above the maximum.
Json integer_schema(std::uint64_t minimum, std::uint64_t maximum) {
    Json out = integer_schema(minimum);
    out["maximum"] = maximum;
    return out;
}

// Each value is copied into the JSON, so the views need to live only for the call.
Json string_enum_schema(std::initializer_list<std::string_view> values) {
    Json list = Json::array();
    for (auto value : values) list.push_back(std::string(value));
    return Json{{"enum", std::move(list)}, {"type", "string"}};
}

Json cursor_schema() { return Json{{"type", Json::array({"string", "null"})}}; }

Json graph_limit_schema() { return integer_schema(1, 100); }

Json catalogue_limit_schema() { return integer_schema(1, 200); }

Json offset_schema() { return integer_schema(0); }

// The members are plain strings, so unlike most text arguments an empty one fits the schema.
Json finding_filter_schema() {
    Json members = Json::object();
    for (const char* name : {"kind", "severity", "status"}) members[name] = Json{{"type", "string"}};
    return object_schema(std::move(members));
}

Json tool_schema_confidence() {
    Json out = string_enum_schema({"resolved", "ambiguous", "inferred"});
    out["default"] = "resolved";
    return out;
}

// reject_unknown_arguments acts only on a schema whose additionalProperties is false, so this
// member is what makes undeclared arguments an error.
Json object_schema(Json properties) {
    return Json{{"additionalProperties", false}, {"properties", std::move(properties)}, {"type", "object"}};
}

Json object_schema(Json properties, std::initializer_list<std::string_view> required) {
    Json out = object_schema(std::move(properties));
    Json names = Json::array();
    for (auto name : required) names.push_back(std::string(name));
    out["required"] = std::move(names);
    return out;
}

Json tool_schema_no_arguments() { return object_schema(Json::object()); }

Json tool_schema_id_only() { return object_schema(Json{{"id", nonempty_string_schema()}}, {"id"}); }

// Fills properties and required side by side. For the keys {"tag", true} and {"group", false}, the
// properties are tag, group, scope, limit and offset, and required is ["tag"].
Json tool_schema_keyed_page(std::initializer_list<std::pair<std::string_view, bool>> keys) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const auto& [name, is_required] : keys) {
        // The type is chosen by the key's name alone, so a new key that may be an integer has to
        // be added to this test.
        const bool string_or_integer = name == "tier" || name == "group";
        properties[std::string(name)] =
            string_or_integer ? Json{{"type", Json::array({"string", "integer"})}} : nonempty_string_schema();
        if (is_required) required.push_back(std::string(name));
    }
    // These three are written after the keys, so a key named scope, limit or offset would lose its
    // own schema here. A required one would still stay in the required list.
    properties["scope"] = nonempty_string_schema();
    properties["limit"] = catalogue_limit_schema();
    properties["offset"] = offset_schema();
    Json out = object_schema(std::move(properties));
    // Set directly because the required names are collected at run time, while object_schema takes
    // them as an initializer list.
    out["required"] = std::move(required);
    return out;
}

Json tool_schema_scoped_page(bool with_since) {
    Json properties{{"limit", catalogue_limit_schema()}, {"offset", offset_schema()}, {"scope", nonempty_string_schema()}};
    // Without the flag `since` is not merely optional but undeclared, so the closed schema refuses
    // it.
    if (with_since) properties["since"] = nonempty_string_schema();
    return object_schema(std::move(properties));
}

} // namespace quillmark::mcp
