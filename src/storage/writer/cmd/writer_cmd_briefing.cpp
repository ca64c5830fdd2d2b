// ReconcileBriefingBlockForSourceFile: every entity of one path follows the secret scan's
// current verdict on whether it is withheld from briefings.
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/cmd/writer_handlers.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kBlock =
    "UPDATE entities SET properties = json_set(properties, '$.briefing_blocked', ?2) WHERE source_file_path = ?1 AND "
    "(briefing_blocked IS NULL OR briefing_blocked <> ?2)";
constexpr std::string_view kUnblock =
    "UPDATE entities SET properties = json_remove(properties, '$.briefing_blocked') WHERE source_file_path = ?1 AND "
    "briefing_blocked IS NOT NULL";

Result<std::uint64_t> reconcile(Connection& conn, const cmd::ReconcileBriefingBlockForSourceFile& c) {
    auto stmt = QM_TRY(conn.prepare_cached(c.briefing_blocked ? kBlock : kUnblock));
    QM_TRY(stmt->bind_text(1, c.source_file_path));
    if (c.briefing_blocked) QM_TRY(stmt->bind_text(2, *c.briefing_blocked));
    return static_cast<std::uint64_t>(QM_TRY(stmt->execute()));
}

} // namespace

Result<std::uint64_t> perform(WriterContext& ctx, cmd::ReconcileBriefingBlockForSourceFile& c) {
    QM_TRY(open_batch_if_needed(ctx));
    auto changed = reconcile(ctx.conn, c);
    if (!changed.ok()) {
        follow_connection(ctx);
        return changed;
    }
    // Only a command that changed rows counts towards the batch.
    if (*changed > 0) QM_TRY(commit_batch_if_full(ctx.conn, ctx.state, ctx.commits));
    return changed;
}

} // namespace quillmark::storage::writer
