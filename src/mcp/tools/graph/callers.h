// entity_callers_list: one page of the callers of an entity, with the recovery signals for the
// calls the index holds unresolved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

struct CallersRequest {
    std::string id; // resolved
    base::Json stats_delta = base::Json::object();
    std::uint64_t cursor = 0;
    std::uint64_t limit = 50;
    storage::EdgeConfidence confidence = storage::EdgeConfidence::Resolved;
};

// The finished envelope of one page, or the storage failure of a read.
storage::Result<base::Json> callers_task(storage::Connection& conn, const CallersRequest& request,
                                         const std::filesystem::path& project_root);

// The tools/call handler: arguments, resolution, the inferred tier, then the pooled read.
ToolOutcome entity_callers_list_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
