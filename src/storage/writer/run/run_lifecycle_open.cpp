// Opening a run (BeginRun, ResumeRun) and its intermediate commit point (FlushRunBatch).
#include <fmt/format.h>

#include "storage/writer/run/run_lifecycle.h"
#include "storage/writer/transaction/background_checkpoint.h"
#include "storage/writer/transaction/writer_batch.h"
#include "storage/writer/transaction/writer_deferred_indexes.h"
#include "storage/writer/cmd/writer_handlers.h"
#include "storage/writer/writer_texts.h"

namespace quillmark::storage::writer {

namespace {

// Binding ?2 to both started_at and heartbeat_at gives the row a heartbeat from its first moment.
// reconcile_stale_runs counts a running row with a NULL heartbeat as abandoned.
constexpr std::string_view kInsertRun =
    "INSERT INTO runs ( id, started_at, completed_at, config, stats, status, analyzed_at_commit, owner_pid, "
    "heartbeat_at ) VALUES (?1, ?2, NULL, ?3, '{}', 'running', ?4, ?5, ?2)";
constexpr std::string_view kFailUnopened =
    "UPDATE runs SET status = 'failed', completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), owner_pid = NULL WHERE "
    "id = ?1";
constexpr std::string_view kRunState = "SELECT status, completed_at FROM runs WHERE id = ?1";
constexpr std::string_view kReopenRun =
    "UPDATE runs SET status = 'running', completed_at = NULL, owner_pid = ?1, heartbeat_at = "
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?2";
// Puts back what kReopenRun overwrote in status and completed_at. The refreshed heartbeat_at
// stays, which is harmless to reconcile_stale_runs unless the restored status is running.
constexpr std::string_view kRestoreRun = "UPDATE runs SET status = ?1, completed_at = ?2, owner_pid = NULL WHERE id = ?3";

struct StoredRunState {
    std::string status;
    std::optional<std::string> completed_at;
};

base::Error no_run_to_resume(const std::string& run_id) {
    // required text
    return protocol_error(fmt::format("ResumeRun: no run with id {} to resume", run_id));
}

// A missing row comes back as an empty optional, apart from a database error, so ResumeRun can
// answer it with its own refusal.
Result<std::optional<StoredRunState>> stored_run_state(Connection& conn, const std::string& run_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kRunState));
    QM_TRY(stmt->bind_text(1, run_id));
    if (!QM_TRY(stmt->step())) return std::optional<StoredRunState>{};
    StoredRunState state;
    state.status = QM_TRY(stmt->column_text(0));
    state.completed_at = QM_TRY(stmt->column_opt_text(1));
    return std::optional<StoredRunState>{std::move(state)};
}

// Starts the first batch of a run whose row reads running.
void activate(WriterContext& ctx, std::string run_id) {
    // Only records the state: the caller must already have begun the transaction successfully.
    ctx.state.in_transaction = true;
    ctx.state.pending = 0;
    ctx.state.active_run = std::move(run_id);
}

} // namespace

Result<void> perform(WriterContext& ctx, cmd::BeginRun& c) {
    if (ctx.state.active_run) return protocol_error("BeginRun received while a run is already in progress");
    {
        // The row is written before the batch's transaction begins, so rolling back that batch
        // later leaves it in place for FailRun to update.
        auto stmt = QM_TRY(ctx.conn.prepare_cached(kInsertRun));
        QM_TRY(stmt->bind_all(c.run_id, c.started_at, c.config, c.analyzed_at_commit, current_pid()));
        QM_TRY(stmt->execute());
    }
    // No run is active yet, so check_closing would refuse a FailRun for this id and the row would
    // stay running. It is marked failed here instead, as a best effort: the caller gets the begin
    // error whatever the update does.
    if (auto begun = retry::begin_immediate(ctx.conn, ctx.state.retry); !begun.ok()) {
        if (auto stmt = ctx.conn.prepare_cached(kFailUnopened); stmt.ok())
            if ((*stmt)->bind_text(1, c.run_id).ok()) (void)(*stmt)->execute();
        return begun;
    }
    // The id is moved only now because the failure branch above still binds it.
    activate(ctx, std::move(c.run_id));
    defer_indexes_on_empty_index(ctx);
    return base::ok();
}

Result<void> perform(WriterContext& ctx, cmd::ResumeRun& c) {
    if (ctx.state.active_run) return protocol_error("ResumeRun received while a run is already in progress");
    // Read before the update below replaces these values, since the failure branch needs them to
    // restore the row.
    const auto earlier = QM_TRY(stored_run_state(ctx.conn, c.run_id));
    if (!earlier) return no_run_to_resume(c.run_id);
    {
        auto stmt = QM_TRY(ctx.conn.prepare_cached(kReopenRun));
        QM_TRY(stmt->bind_all(current_pid(), c.run_id));
        // Zero rows means the run went away after it was read, which is answered like a run that
        // never existed.
        if (QM_TRY(stmt->execute()) == 0) return no_run_to_resume(c.run_id);
    }
    if (auto begun = retry::begin_immediate(ctx.conn, ctx.state.retry); !begun.ok()) {
        // A run stored as failed with its completion time goes back to exactly that, not to
        // running with no batch open.
        if (auto stmt = ctx.conn.prepare_cached(kRestoreRun); stmt.ok())
            if ((*stmt)->bind_all(earlier->status, earlier->completed_at, c.run_id).ok()) (void)(*stmt)->execute();
        return begun;
    }
    activate(ctx, std::move(c.run_id));
    return base::ok();
}

Result<void> perform(WriterContext& ctx, cmd::FlushRunBatch&) {
    if (!ctx.state.active_run) return no_run_error(cmd::FlushRunBatch::kName);
    // Unlike CommitRun, a violation here leaves active_run set and the run row untouched, so the
    // sender can still close the run with FailRun.
    const auto violation = QM_TRY(check_parent_contains_once(ctx));
    if (violation) {
        rollback_batch(ctx);
        ctx.state.pending = 0;
        return protocol_error(*violation);
    }
    // The flush's sender reads what it committed next, so the log's restart copy waits until
    // the flush has been answered (copy_log_after_reply).
    if (ctx.state.checkpoint) ctx.state.checkpoint->defer_restart(true);
    // The result is kept rather than passed to QM_TRY, so that the deferral is lifted even when
    // the commit fails.
    auto committed = commit_open_batch(ctx);
    if (ctx.state.checkpoint) ctx.state.checkpoint->defer_restart(false);
    if (!committed.ok()) return committed;
    // The run stays active across a flush, so its next batch opens at once. If that fails, the
    // flushed batch is already committed, yet the caller receives an error.
    QM_TRY(retry::begin_immediate(ctx.conn, ctx.state.retry));
    ctx.state.in_transaction = true;
    return base::ok();
}

} // namespace quillmark::storage::writer
