// ReplaceUnresolvedCallSitesForCaller: every site's anchor checked first, then the caller's
// whole list replaced in one step.
#include "storage/writer/cmd/writer_handlers.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/writer_call_sites.h"
#include "storage/writer/writer_contract.h"

namespace quillmark::storage::writer {

Result<void> perform(WriterContext& ctx, cmd::ReplaceUnresolvedCallSitesForCaller& c) {
    return batched(ctx, [&]() -> Result<void> {
        for (const UnresolvedCallSiteRecord& site : c.sites)
            QM_TRY(check_source_file_anchor(ctx.conn, site.source_file_id,
                                            "ReplaceUnresolvedCallSitesForCaller source_file_id"));
        auto replace = [&] {
            return replace_unresolved_call_sites(ctx.conn, c.caller_entity_id, c.caller_content_hash, c.sites);
        };
        // With no sites the replacement is one DELETE, atomic by itself.
        if (c.sites.empty()) return replace();
        return in_savepoint(ctx.conn, replace);
    });
}

} // namespace quillmark::storage::writer
