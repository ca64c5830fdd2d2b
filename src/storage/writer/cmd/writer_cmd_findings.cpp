// The finding commands: InsertFinding in the run's batch, PersistPostRunFinding and the
// sweeps out of band.
#include "storage/writer/run/sweeps.h"
#include "storage/writer/findings_write.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/cmd/writer_handlers.h"

namespace quillmark::storage::writer {

// Runs the finding commands on the actor's connection by handing each to a shared storage
// function. InsertFinding goes through batched and keeps the default MustExist, so a finding on an
// absent entity is refused; the other four call their function directly, and the sweeps pass its
// count back as the reply.
Result<void> perform(WriterContext& ctx, cmd::InsertFinding& c) {
    return batched(ctx, [&] { return upsert_finding(ctx.conn, c.finding); });
}

Result<void> perform(WriterContext& ctx, cmd::PersistPostRunFinding& c) {
    // MayBeGone makes the upsert's existence test pass without looking at entities.
    return upsert_finding(ctx.conn, c.finding, FindingEntity::MayBeGone);
}

Result<std::uint64_t> perform(WriterContext& ctx, cmd::SweepStaleFindings& c) {
    return sweep_stale_findings(ctx.conn, c.run_id);
}

Result<std::uint64_t> perform(WriterContext& ctx, cmd::SweepSupersededFindings& c) {
    return sweep_superseded_findings(ctx.conn, c.run_id, c.analysed_files);
}

Result<std::uint64_t> perform(WriterContext& ctx, cmd::SweepScopedSecretFindings& c) {
    return sweep_scoped_secret_findings(ctx.conn, c.run_id, c.rule_ids, c.source_paths);
}

} // namespace quillmark::storage::writer
