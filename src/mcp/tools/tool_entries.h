// The catalogue's one table: a row per tool holding everything the server knows about it (its
// name, its description for coding agents, the function that builds its input schema, its
// handler and its policy), in catalogue order. Nothing else lists the tools: the catalogue, the
// gates and the dispatcher all read these rows.
#pragma once

#include <span>
#include <string_view>

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"

namespace quillmark::mcp {

// The five side-effect flags tools/list shows for a tool.
struct ToolMetadata {
    bool read_only = true;
    bool writes_local_state = false;
    bool writes_external_state = false;
    bool spawns_process = false;
    bool may_call_llm = false;
    bool operator==(const ToolMetadata&) const = default;
};

struct ToolPolicy {
    ToolMetadata metadata;
    // Passes the write gate although it is not read-only: the configuration setters, so an
    // agent can switch write tools on in the file.
    bool write_gate_exempt = false;
    // Refuses, while write tools are off, the confidence values that could call an LLM.
    bool llm_tier = false;
};

struct ToolEntry {
    std::string_view name;
    std::string_view description;
    // Functions by reference: a row without its schema or its handler does not compile.
    base::Json (&input_schema)();
    ToolOutcome (&handler)(const ToolCall&);
    ToolPolicy policy;
    // The name an earlier release gave the tool: tools/call still accepts it and runs the tool
    // under its own name; tools/list and the instructions never show it. Empty: none.
    std::string_view legacy_name = {};
};

// Every tool in catalogue order (`entity_at` first, `entity_relation_list` last).
std::span<const ToolEntry> tool_entries();

// The row of a canonical name compared byte for byte, or null for a name that is no tool.
const ToolEntry* find_tool_entry(std::string_view name);

// The catalogue name of a legacy name (exact, case-sensitive match), else `name` itself. The
// result is static text or the caller's own bytes; nothing is allocated.
std::string_view canonical_tool_name(std::string_view name);

} // namespace quillmark::mcp
