// propose_guidance and promote_guidance: an agent's proposed sheet filed as a tracker
// observation (the index untouched), and the operator's promotion of it into a stored sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/guidance/guidance_sheet.h"

namespace quillmark::mcp {

// Stores the sheet on a write connection of its own and drops the cached summaries it guides;
// the number of summaries dropped. The sheet stays stored when the drop fails.
base::Result<std::uint64_t> write_promoted_guidance_sheet(const std::filesystem::path& database,
                                                          const storage::guidance::NewGuidanceSheet& sheet,
                                                          const std::filesystem::path& project_root);

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::guidance {

ToolOutcome propose_guidance_tool(const ToolCall& call);
ToolOutcome promote_guidance_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::guidance
