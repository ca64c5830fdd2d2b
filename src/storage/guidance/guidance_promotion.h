// Promotion of a reviewed guidance proposal into a stored sheet: the one operation behind the
// `guidance promote` command and the promote_guidance tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/guidance/guidance_proposal.h"
#include "storage/guidance/guidance_sheet.h"
#include "storage/sqlite/sqlite.h"

namespace quillmark::storage::guidance {

// The reason given to the tracker when a promoted observation is dismissed.
inline constexpr std::string_view kPromotionDismissReason = "promoted to Quillmark guidance sheet";

// The proposal could not be made into a sheet; the cause is below it in the chain.
struct PromotedSheetBuildFailed {
    std::string message() const { return "build promoted guidance sheet"; }
};

// The current instant as SQL writes timestamps, for a sheet's `authored_at`.
Result<std::string> mint_authored_at(Connection& conn);

struct PromotedSheet {
    NewGuidanceSheet sheet;
    std::uint64_t invalidated_summaries = 0; // `summary_cache` rows deleted
};

// In one transaction: mints `authored_at`, builds the sheet, stores it over any sheet with its
// id, and deletes the cached summaries that the replaced sheet guided and that the stored one
// guides. All or nothing: after a failure the sheet and the cache stand as they were, so a
// stored sheet is never served beside summaries written without it. A build failure is wrapped
// in PromotedSheetBuildFailed.
Result<PromotedSheet> promote_guidance_proposal(Connection& conn, const GuidanceProposal& proposal,
                                                const std::filesystem::path& project_root);

} // namespace quillmark::storage::guidance
