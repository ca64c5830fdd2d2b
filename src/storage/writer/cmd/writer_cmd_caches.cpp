// The cache and fact commands: summary-cache writes, inferred edges, taint facts and the
// prior-index snapshot, all out of band but the forgetting of a run's changed files.
#include "storage/writer/inferred_edges.h"
#include "storage/cache/summary_cache.h"
#include "storage/prior_index/prior_index.h"
#include "storage/tarnwick_taint/taint_facts.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/cmd/writer_handlers.h"

namespace quillmark::storage::writer {

// Hands each command's fields to the storage function that does the work, on the writer's
// connection, and passes its result or error back. Only ForgetPriorIndexFiles goes through
// batched; the others call their function directly.
Result<InferredEdgesOutcome> perform(WriterContext& ctx, cmd::InsertInferredEdges& c) {
    return insert_inferred_edges(ctx.conn, c.cache, c.edges);
}

Result<void> perform(WriterContext& ctx, cmd::UpsertSummaryCache& c) {
    return cache::upsert_summary_cache(ctx.conn, c.entry);
}

Result<bool> perform(WriterContext& ctx, cmd::TouchSummaryCache& c) {
    return cache::touch_summary_cache(ctx.conn, c.key, c.last_accessed_at);
}

Result<std::uint64_t> perform(WriterContext& ctx, cmd::InvalidateSummaryCacheForEntity& c) {
    return cache::invalidate_summary_cache_for_entity(ctx.conn, c.entity_id);
}

Result<void> perform(WriterContext& ctx, cmd::UpsertTaintFacts& c) {
    // The row count is dropped because a missing entity already comes back as an error:
    // upsert_taint_fact turns zero changed rows into a foreign key violation.
    QM_TRY(tarnwick_taint::upsert_taint_fact(ctx.conn, c.fact));
    return base::ok();
}

Result<void> perform(WriterContext& ctx, cmd::UpsertPriorIndex& c) {
    return prior_index::replace_prior_index(ctx.conn, c.entries, c.recorded_at);
}

Result<void> perform(WriterContext& ctx, cmd::ForgetPriorIndexFiles& c) {
    // The savepoint nests inside the batch, so a failed forget can be undone without losing what
    // the batch wrote before it.
    return batched(ctx, [&] { return in_savepoint(ctx.conn, [&] { return prior_index::forget_prior_files(ctx.conn, c.source_file_paths); }); });
}

} // namespace quillmark::storage::writer
