// InsertEdge under the edge contract, and the removal of a source file's anchored edges before
// its new ones arrive.
#include "storage/writer/cmd/anchored_edge_map.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/writer_contract.h"
#include "storage/writer/cmd/writer_handlers.h"
#include "storage/writer/cmd/writer_statements.h"

namespace quillmark::storage::writer {

// Writes single edges and clears a source file's anchored edges, both inside the current batch and
// after checking the source file anchor. An edge that breaks the contract is counted as dropped
// and refused before the batch is touched.
Result<void> perform(WriterContext& ctx, cmd::InsertEdge& c) {
    const EdgeRecord& e = c.edge;
    if (auto refusal = edge_contract_violation(e)) {
        ctx.dropped_edges.fetch_add(1);
        return protocol_error(std::move(*refusal));
    }
    auto stored = batched(ctx, [&]() -> Result<void> {
        QM_TRY(check_source_file_anchor(ctx.conn, e.source_file_id, "InsertEdge source_file_id"));
        auto stmt = QM_TRY(ctx.conn.prepare_cached(kUpsertEdgeSql));
        QM_TRY(stmt->bind_all_borrowed(e.kind, e.from_id, e.to_id, e.properties, e.source_file_id, e.source_byte_start,
                              e.source_byte_end, edge_confidence_text(e.confidence)));
        QM_TRY(stmt->execute());
        // Reached only after the write succeeded. It counts writes, so upserting the same
        // ambiguous edge twice adds two.
        if (e.confidence == EdgeConfidence::Ambiguous) ctx.ambiguous_edges.fetch_add(1);
        return base::ok();
    });
    return stored;
}

Result<void> perform(WriterContext& ctx, cmd::ReplaceAnchoredEdgesForSourceFile& c) {
    return batched(ctx, [&]() -> Result<void> {
        QM_TRY(check_source_file_anchor(ctx.conn, c.source_file_id, "ReplaceAnchoredEdgesForSourceFile source_file_id"));
        // The edges and their map keys are deleted by separate statements. Keys gone while the
        // edges stayed would hide those edges from the next replacement, so the savepoint ties
        // them together.
        return in_savepoint(ctx.conn, [&] { return delete_anchored_edges(ctx.conn, c.source_file_id); });
    });
}

} // namespace quillmark::storage::writer
