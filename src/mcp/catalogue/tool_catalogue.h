// The tool catalogue: every tool the server offers, in its fixed order, with its descriptor
// built once, and the list a session shows once the write gate is applied.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "mcp/catalogue/tool_descriptor.h"

namespace quillmark::mcp {

struct ToolEntry;

// One tool as a call finds it: its row of the catalogue table (handler and policy) and the
// descriptor built from it.
struct CatalogueTool {
    const ToolEntry& entry;
    ToolDescriptor descriptor;
};

// The 46 tools in catalogue order (`entity_at` first, `entity_relation_list` last). The schemas
// are built on the first call, once for the process; after that it is only read, so any thread
// may call it.
std::span<const CatalogueTool> tool_catalogue();

// The tool of a canonical name compared byte for byte, or null; it builds nothing.
const CatalogueTool* find_catalogue_tool(std::string_view name);

// The catalogue's descriptors as a list of the caller's own.
std::vector<ToolDescriptor> build_tool_list();

// The descriptor as tools/list writes it: {"description", "inputSchema", "metadata", "name"},
// the metadata derived from the name.
base::Json tool_descriptor_json(const ToolDescriptor& tool);

// build_tool_list with the write gate of the session applied, as JSON descriptors.
base::Json list_tools(bool enable_write_tools);

// The tool names list_tools shows, joined with ", " (the initialize instructions name them).
std::string listed_tool_names(bool enable_write_tools);

} // namespace quillmark::mcp
