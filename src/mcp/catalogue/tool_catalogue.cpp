// The catalogue built once from the table's rows, its lookup by name, and the JSON form
// tools/list writes for each descriptor.
#include "mcp/catalogue/tool_catalogue.h"

#include <algorithm>

#include "mcp/tools/tool_entries.h"
#include "mcp/catalogue/tool_policy.h"

namespace quillmark::mcp {
namespace {

// Runs each row's schema builder once and keeps the result beside the row.
std::vector<CatalogueTool> built_catalogue() {
    std::vector<CatalogueTool> tools;
    tools.reserve(tool_entries().size());
    for (const ToolEntry& entry : tool_entries())
        tools.push_back({entry, ToolDescriptor{std::string(entry.name), std::string(entry.description), entry.input_schema()}});
    return tools;
}

// The filter works on a copy, so sessions with different write settings can share one catalogue.
std::vector<ToolDescriptor> listed_tools(bool enable_write_tools) {
    auto tools = build_tool_list();
    filter_write_gated_tools(tools, enable_write_tools);
    return tools;
}

} // namespace

std::span<const CatalogueTool> tool_catalogue() {
    // Serve threads call in at once: a function-local static is built by exactly one of them.
    static const std::vector<CatalogueTool> kCatalogue = built_catalogue();
    // The span stays valid because the vector behind it is const and never grows.
    return kCatalogue;
}

// A linear scan over canonical names only: "summary" gives null unless canonical_tool_name has
// turned it into "entity_summary_get" first.
const CatalogueTool* find_catalogue_tool(std::string_view name) {
    const auto catalogue = tool_catalogue();
    auto found = std::ranges::find_if(catalogue, [&](const CatalogueTool& tool) { return tool.entry.name == name; });
    return found == catalogue.end() ? nullptr : &*found;
}

// Copies every name, description and schema, so the caller may erase or edit entries freely.
std::vector<ToolDescriptor> build_tool_list() {
    std::vector<ToolDescriptor> tools;
    tools.reserve(tool_catalogue().size());
    for (const CatalogueTool& tool : tool_catalogue()) tools.push_back(tool.descriptor);
    return tools;
}

base::Json tool_descriptor_json(const ToolDescriptor& tool) {
    base::Json out = base::Json::object();
    out["description"] = tool.description;
    out["inputSchema"] = tool.input_schema;
    // The metadata is looked up by name, not stored in the descriptor, so changing the name
    // changes the flags that are written.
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
        // The separator goes before each name but the first, so two names give "a, b" with no
        // trailing comma. The test relies on names not being empty.
        if (!out.empty()) out += ", ";
        out += t.name;
    }
    return out;
}

} // namespace quillmark::mcp
