// The tool catalogue: every tool the server offers, in its fixed order, and the list a session
// shows once the write gate is applied.
#pragma once

#include <string>
#include <vector>

#include "base/json/json.h"
#include "mcp/catalogue/tool_descriptor.h"

namespace quillmark::mcp {

// The 46 tools in catalogue order (`entity_at` first, `entity_relation_list` last), built afresh
// on every call: nothing is cached, so any thread may call it.
std::vector<ToolDescriptor> build_tool_list();

// The descriptor as tools/list writes it: {"description", "inputSchema", "metadata", "name"},
// the metadata derived from the name.
base::Json tool_descriptor_json(const ToolDescriptor& tool);

// build_tool_list with the write gate of the session applied, as JSON descriptors.
base::Json list_tools(bool enable_write_tools);

// The tool names list_tools shows, joined with ", " (the initialize instructions name them).
std::string listed_tool_names(bool enable_write_tools);

} // namespace quillmark::mcp
