// Subsystem membership in both directions: the subsystem an entity belongs to, found through
// the nearest module among itself and its `contains` ancestors, and the member modules of one
// subsystem, paged. Both read one pooled connection and answer a finished envelope.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/errors/result.h"
#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

// {"id", "name", "properties" (the stored text parsed), "short_name"}.
base::Json subsystem_json(const storage::EntityRecord& subsystem);

// {"entity": {"id", "kind"}, "subsystem": object or null, "via_module_id": text or null}, or
// the entity-not-found envelope naming `id` as sent.
base::Result<base::Json> get_entity_subsystem(storage::Connection& conn, std::string_view id);

// {"members", "next_cursor", "subsystem", "truncated"}, or the entity-not-found or
// not-a-subsystem envelope. The whole member list is read; the page is cut in memory.
base::Result<base::Json> list_subsystem_members(storage::Connection& conn, std::string_view id, std::uint64_t cursor,
                                                std::uint64_t limit);

ToolOutcome entity_subsystem_get_tool(const ToolCall& call);
ToolOutcome subsystem_member_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
