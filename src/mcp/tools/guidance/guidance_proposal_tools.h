// propose_guidance and promote_guidance: an agent's proposed sheet filed as a tracker
// observation (the index untouched), and the operator's promotion of it into a stored sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/errors/result.h"
#include "mcp/pipeline/tool_call.h"
#include "mcp/tools/guidance/promoted_guidance_sheet.h"
#include "storage/guidance/guidance_promotion.h"
#include "storage/guidance/guidance_proposal.h"

namespace quillmark::mcp::tools::guidance {

ToolOutcome propose_guidance_tool(const ToolCall& call);
ToolOutcome promote_guidance_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::guidance
