#include "mcp/catalogue/tool_catalogue.h"

#include "mcp/catalogue/tool_policy.h"

namespace quillmark::mcp {

std::vector<ToolDescriptor> build_tool_list() { return {}; }

base::Json tool_descriptor_json(const ToolDescriptor& tool) {
    base::Json out = base::Json::object();
    out["name"] = tool.name;
    out["description"] = tool.description;
    out["inputSchema"] = tool.input_schema;
    return out;
}

base::Json list_tools(bool enable_write_tools) {
    auto tools = build_tool_list();
    filter_write_gated_tools(tools, enable_write_tools);
    base::Json out = base::Json::array();
    for (const auto& t : tools) out.push_back(tool_descriptor_json(t));
    return out;
}

std::string listed_tool_names(bool enable_write_tools) {
    auto tools = build_tool_list();
    filter_write_gated_tools(tools, enable_write_tools);
    std::string out;
    for (const auto& t : tools) {
        if (!out.empty()) out += ", ";
        out += t.name;
    }
    return out;
}

} // namespace quillmark::mcp
