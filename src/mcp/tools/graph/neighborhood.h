// entity_neighborhood_get: the one-hop overview of an entity in nine buckets, each cut to one
// per-bucket limit, with the recovery signals of the caller lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json/json.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/records.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::mcp::tools::graph {

struct NeighborhoodRequest {
    std::string id; // resolved
    std::uint64_t limit = 50;
    storage::EdgeConfidence confidence = storage::EdgeConfidence::Resolved;
};

// The finished envelope (the neighbourhood, the blocked-subject answer, or entity-not-found
// when the entity is gone), or the storage failure of a read.
storage::Result<base::Json> neighborhood(storage::Connection& conn, const NeighborhoodRequest& request,
                                         const std::filesystem::path& project_root);

ToolOutcome entity_neighborhood_get_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::graph
