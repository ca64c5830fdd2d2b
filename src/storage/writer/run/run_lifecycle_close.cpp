// Closing a run: CommitRun with its integrity check and WAL checkpoint, FailRun, and the failing
// of the active run when every sender has gone.
#include <fmt/format.h>

#include "base/log/log.h"
#include "storage/writer/run/run_lifecycle.h"
#include "storage/writer/transaction/background_checkpoint.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/transaction/writer_deferred_indexes.h"
#include "storage/writer/cmd/writer_handlers.h"
#include "storage/writer/writer_texts.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kFailRun =
    "UPDATE runs SET status = 'failed', completed_at = ?1, stats = ?2, owner_pid = NULL WHERE id = ?3";
constexpr std::string_view kCommitRun =
    "UPDATE runs SET status = ?1, completed_at = ?2, stats = ?3, owner_pid = NULL WHERE id = ?4";
constexpr std::string_view kFailAbandoned =
    "UPDATE runs SET status = 'failed', completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), stats = ?1, owner_pid "
    "= NULL WHERE id = ?2";

// The refusals shared by CommitRun and FailRun: no run, or another run's id.
Result<void> check_closing(const WriterState& state, std::string_view name, const std::string& run_id) {
    if (!state.active_run) return no_run_error(name);
    if (*state.active_run != run_id)
        return protocol_error(fmt::format("{} run_id={} does not match active run_id={}", name, quote_debug(run_id),
                                          quote_debug(*state.active_run)));
    return base::ok();
}

template <class... A>
Result<std::int64_t> update_run(Connection& conn, std::string_view sql, const A&... args) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(stmt->bind_all(args...));
    return stmt->execute();
}

// The run row was missing or duplicated: the run ends here whatever the database holds.
base::Error row_count_error(WriterContext& ctx, std::int64_t changed, const std::string& run_id) {
    rollback_batch(ctx);
    ctx.state.active_run.reset();
    ctx.state.pending = 0;
    return protocol_error(fmt::format("UPDATE runs affected {} rows for run_id={}", changed, run_id));
}

void close_idle(WriterState& state) {
    state.active_run.reset();
    state.pending = 0;
    state.parents_agree = false;
}

// A background checkpoint running at the same moment would make this one fail as busy.
void checkpoint_wal(WriterContext& ctx) {
    std::unique_lock<std::recursive_mutex> held;
    if (ctx.state.checkpoint) held = ctx.state.checkpoint->hold();
    auto done = ctx.conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    if (done.ok()) return;
    base::log::warn("quillmark_storage::writer",
                    "quillmark writer: post-commit WAL checkpoint(TRUNCATE) failed (harmless; committed frames remain "
                    "durable)",
                    {{"error", done.error().joined()}});
}

// CommitRun when the batch breaks parent/contains integrity: the batch is dropped and the run
// row records the violation.
Result<void> fail_for_violation(WriterContext& ctx, const cmd::CommitRun& c, const std::string& violation) {
    rollback_batch(ctx);
    ctx.state.pending = 0;
    const std::int64_t changed =
        QM_TRY(update_run(ctx.conn, kFailRun, c.completed_at, failure_stats(violation), c.run_id));
    if (changed != 1) return row_count_error(ctx, changed, c.run_id);
    close_idle(ctx.state);
    return protocol_error(violation);
}

} // namespace

Result<void> perform(WriterContext& ctx, cmd::CommitRun& c) {
    QM_TRY(check_closing(ctx.state, cmd::CommitRun::kName, c.run_id));
    const bool batched = ctx.state.in_transaction;
    if (batched) {
        const auto violation = QM_TRY(check_parent_contains_once(ctx));
        if (violation) return fail_for_violation(ctx, c, *violation);
    }
    const std::int64_t changed =
        QM_TRY(update_run(ctx.conn, kCommitRun, run_status_text(c.status), c.completed_at, c.stats, c.run_id));
    if (changed != 1) return row_count_error(ctx, changed, c.run_id);
    if (batched) QM_TRY(commit_batch_as_is(ctx));
    close_idle(ctx.state);
    checkpoint_wal(ctx);
    return base::ok();
}

Result<void> perform(WriterContext& ctx, cmd::FailRun& c) {
    QM_TRY(check_closing(ctx.state, cmd::FailRun::kName, c.run_id));
    rollback_batch(ctx);
    const std::int64_t changed =
        QM_TRY(update_run(ctx.conn, kFailRun, c.completed_at, failure_stats(c.reason), c.run_id));
    if (changed != 1) return row_count_error(ctx, changed, c.run_id);
    close_idle(ctx.state);
    return base::ok();
}

void close_on_channel_end(WriterContext& ctx) {
    rollback_batch(ctx);
    build_lineage_index(ctx);
    if (!ctx.state.active_run) return;
    const std::string run_id = std::move(*ctx.state.active_run);
    close_idle(ctx.state);
    (void)update_run(ctx.conn, kFailAbandoned, failure_stats(kChannelClosedReason), run_id);
    settle_deferred_indexes(ctx);
}

} // namespace quillmark::storage::writer
