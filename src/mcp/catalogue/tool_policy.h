// The tool policy of a session: the five flags of each tool, the write gate (only read-only
// tools and two exempt configuration tools while write tools are off) and the gate that keeps
// the three LLM-tier graph tools from the confidence values that could call an LLM. Each tool's
// policy is part of its row in the catalogue table; the name forms look the row up.
#pragma once

#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "mcp/catalogue/tool_descriptor.h"
#include "mcp/tools/tool_entries.h"

namespace quillmark::mcp {

// Never fails: any name that is not a write or LLM tool is read-only.
ToolMetadata tool_metadata_for(std::string_view name);

// The flags that are true, each as `true`; a false flag is left out.
base::Json tool_metadata_json(const ToolMetadata& metadata);

bool tool_allowed_by_policy(bool enable_write_tools, std::string_view name);
bool tool_allowed_by_policy(bool enable_write_tools, const ToolPolicy& policy);

// False only with write tools off, an LLM-tier tool and `confidence` "inferred" or "all".
bool inferred_confidence_allowed(bool enable_write_tools, std::string_view name, const base::Json& arguments);
bool inferred_confidence_allowed(bool enable_write_tools, const ToolPolicy& policy, const base::Json& arguments);

// Removes, in place, the entries the write gate refuses; the rest keep their order.
void filter_write_gated_tools(std::vector<ToolDescriptor>& tools, bool enable_write_tools);

} // namespace quillmark::mcp
