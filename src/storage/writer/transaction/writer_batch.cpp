// Batch transaction steps of the writer actor.
#include "storage/writer/transaction/writer_batch.h"

#include <unistd.h>

#include <fmt/format.h>

#include "storage/writer/transaction/writer_deferred_fulltext.h"

namespace quillmark::storage::writer {

namespace {

constexpr std::string_view kHeartbeat =
    "UPDATE runs SET heartbeat_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), owner_pid = ?1 WHERE id = ?2";

// Heartbeat, COMMIT and the count, once `state.in_transaction` has been cleared.
Result<void> commit_now(Connection& conn, WriterState& state, Counter& commits) {
    // The heartbeat is written inside the batch, so other connections see it only with the COMMIT;
    // if the update fails, no COMMIT is tried.
    if (state.active_run) QM_TRY(refresh_heartbeat(conn, *state.active_run));
    QM_TRY(commit_with_fulltext_rows(conn));
    commits.fetch_add(1);
    return base::ok();
}

// Sets the state from the connection after a failure or a rollback. If the transaction is still
// open only the flag changes, since the batch's rows are still there to commit.
void follow(Connection& conn, WriterState& state) {
    state.in_transaction = conn.in_transaction();
    if (state.in_transaction) return;
    // The rows a check saw may have gone with the transaction.
    state.parents_agree = false;
    state.pending = 0;
    fulltext_batch_ended(conn, false);
}

} // namespace

Result<void> commit_with_fulltext_rows(Connection& conn) {
    // These rows go into the same transaction as their entities, so both are committed or lost
    // together. The batch is reported as ended only after COMMIT succeeds: until then a trigger
    // put back in it could still be rolled back.
    QM_TRY(write_pending_fulltext_rows(conn));
    QM_TRY(run_cached(conn, "COMMIT"));
    fulltext_batch_ended(conn, true);
    return base::ok();
}

base::Error protocol_error(std::string text) { return storage_error(StorageError::WriterProtocol{std::move(text)}); }

base::Error no_run_error(std::string_view command_name) {
    return protocol_error(fmt::format("{} received without a preceding BeginRun", command_name));
}

std::int64_t current_pid() { return static_cast<std::int64_t>(::getpid()); }

Result<void> refresh_heartbeat(Connection& conn, const std::string& run_id) {
    auto stmt = QM_TRY(conn.prepare_cached(kHeartbeat));
    QM_TRY(stmt->bind_all(current_pid(), run_id));
    QM_TRY(stmt->execute());
    return base::ok();
}

Result<void> open_batch_if_needed(WriterContext& ctx) {
    if (ctx.state.in_transaction) return base::ok();
    // The flag is set only once the begin has succeeded, so after a failure the next call tries
    // again.
    QM_TRY(retry::begin_immediate(ctx.conn, ctx.state.retry));
    ctx.state.in_transaction = true;
    return base::ok();
}

Result<void> commit_batch_if_full(Connection& conn, WriterState& state, Counter& commits) {
    state.pending += 1;
    // With a batch_size of 3, the first two commands return here with pending at 1 and 2; the
    // third sets it back to 0 and commits.
    if (state.pending < state.batch_size) return base::ok();
    state.pending = 0;
    state.in_transaction = false;
    if (auto committed = commit_now(conn, state, commits); !committed.ok()) {
        follow(conn, state);
        return committed;
    }
    // If this begin fails, the commit before it stands and in_transaction stays false, so
    // open_batch_if_needed opens the next batch later.
    QM_TRY(retry::begin_immediate(conn, state.retry));
    state.in_transaction = true;
    return base::ok();
}

Result<void> commit_open_batch(WriterContext& ctx) {
    if (!ctx.state.in_transaction) return base::ok();
    ctx.state.in_transaction = false;
    ctx.state.pending = 0;
    if (auto committed = commit_now(ctx.conn, ctx.state, ctx.commits); !committed.ok()) {
        follow(ctx.conn, ctx.state);
        return committed;
    }
    return base::ok();
}

Result<void> commit_batch_as_is(WriterContext& ctx) {
    if (!ctx.state.in_transaction) return base::ok();
    ctx.state.in_transaction = false;
    if (auto committed = commit_with_fulltext_rows(ctx.conn); !committed.ok()) {
        follow(ctx.conn, ctx.state);
        return committed;
    }
    ctx.commits.fetch_add(1);
    return base::ok();
}

void rollback_batch(WriterContext& ctx) {
    if (!ctx.state.in_transaction) return;
    (void)run_cached(ctx.conn, "ROLLBACK");
    ctx.state.in_transaction = false;
    // The ROLLBACK's result is ignored, so the connection is asked: had it failed with the
    // transaction still open, in_transaction would go back to true.
    follow(ctx.conn, ctx.state);
}

void follow_connection(WriterContext& ctx) { follow(ctx.conn, ctx.state); }

} // namespace quillmark::storage::writer
