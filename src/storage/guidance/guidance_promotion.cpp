// Promotion of a guidance proposal, with the invalidation it causes, as one transaction.
#include "storage/guidance/guidance_promotion.h"

#include "storage/guidance/guidance_invalidate.h"
#include "storage/guidance/guidance_store.h"
#include "storage/sqlite/write_transaction.h"

namespace quillmark::storage::guidance {

Result<std::string> mint_authored_at(Connection& conn) {
    return conn.query_text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')").context("mint authored_at timestamp");
}

Result<PromotedSheet> promote_guidance_proposal(Connection& conn, const GuidanceProposal& proposal,
                                                const std::filesystem::path& project_root) {
    // A proposal that cannot become a sheet is refused before the write lock is asked for.
    if (auto valid = validate_guidance_proposal(proposal); !valid.ok())
        return std::move(valid).take_error().wrap(PromotedSheetBuildFailed{});
    auto transaction = QM_TRY(WriteTransaction::begin(conn));
    const std::string authored_at = QM_TRY(mint_authored_at(conn));
    auto built = sheet_from_proposal(proposal, authored_at);
    if (!built.ok()) return std::move(built).take_error().wrap(PromotedSheetBuildFailed{});
    PromotedSheet promoted{std::move(built).value(), 0};
    const auto before = QM_TRY(get_guidance_sheet(conn, promoted.sheet.id));
    QM_TRY(upsert_guidance_sheet(conn, promoted.sheet));
    // One invalidator: an entity guided by both versions is deleted, and counted, once.
    GuidedSummaryInvalidator invalidator(conn, project_root);
    if (before) promoted.invalidated_summaries += QM_TRY(invalidator.invalidate(*before));
    if (const auto stored = QM_TRY(get_guidance_sheet(conn, promoted.sheet.id)))
        promoted.invalidated_summaries += QM_TRY(invalidator.invalidate(*stored));
    QM_TRY(transaction.commit());
    return promoted;
}

} // namespace quillmark::storage::guidance
