// ExecutionPathsRequest: one entity_execution_path_list call as read from its arguments. The
// static walk and the inferred tier both take it, so it sits below both.
#pragma once

#include <cstdint>
#include <string>

#include "storage/records.h"

namespace quillmark::mcp::tools::graph {

struct ExecutionPathsRequest {
    std::string id; // resolved
    std::uint64_t edge_cap = 500;
    std::uint64_t max_depth = 3; // 1 to 8
    std::uint64_t path_cap = 200;
    storage::EdgeConfidence confidence = storage::EdgeConfidence::Resolved;
};

} // namespace quillmark::mcp::tools::graph
