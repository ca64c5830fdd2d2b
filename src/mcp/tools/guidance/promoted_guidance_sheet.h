// The promotion of a proposed guidance sheet into the index, on a write connection of its own.
#pragma once

#include <filesystem>

#include "base/errors/result.h"
#include "storage/guidance/guidance_promotion.h"
#include "storage/guidance/guidance_proposal.h"

namespace quillmark::mcp::tools::guidance {

// Promotes the proposal on a write connection of its own: the sheet stored and the cached
// summaries of the sheet it replaces and of itself dropped, all in one transaction.
base::Result<storage::guidance::PromotedSheet> write_promoted_guidance_sheet(
    const std::filesystem::path& database, const storage::guidance::GuidanceProposal& proposal,
    const std::filesystem::path& project_root);

} // namespace quillmark::mcp::tools::guidance
