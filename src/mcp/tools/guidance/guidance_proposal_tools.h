// propose_guidance and promote_guidance: an agent's proposed sheet filed as a tracker
// observation (the index untouched), and the operator's promotion of it into a stored sheet.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/errors/result.h"
#include "mcp/pipeline/tool_call.h"
#include "storage/guidance/guidance_promotion.h"
#include "storage/guidance/guidance_proposal.h"

namespace quillmark::mcp {

// Promotes the proposal on a write connection of its own: the sheet stored and the cached
// summaries of the sheet it replaces and of itself dropped, all in one transaction.
base::Result<storage::guidance::PromotedSheet> write_promoted_guidance_sheet(
    const std::filesystem::path& database, const storage::guidance::GuidanceProposal& proposal,
    const std::filesystem::path& project_root);

} // namespace quillmark::mcp

namespace quillmark::mcp::tools::guidance {

ToolOutcome propose_guidance_tool(const ToolCall& call);
ToolOutcome promote_guidance_tool(const ToolCall& call);

} // namespace quillmark::mcp::tools::guidance
