// The batch transaction of the writer: opening it lazily, the batch step that commits every
// batch_size commands, committing or rolling back an open batch, and the savepoint that keeps a
// failed command from leaving half its statements in the batch.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "storage/writer/transaction/writer_savepoint.h"
#include "storage/writer/writer_state.h"

namespace quillmark::storage::writer {

// A `WriterProtocol` failure with `text`.
base::Error protocol_error(std::string text);
// "{name} received without a preceding BeginRun".
base::Error no_run_error(std::string_view command_name);

// The process id written as a run's owner.
std::int64_t current_pid();

// Refreshes the active run's heartbeat and owner.
Result<void> refresh_heartbeat(Connection& conn, const std::string& run_id);

// COMMIT, with the full-text rows the batch owes first (writer_deferred_fulltext.h).
Result<void> commit_with_fulltext_rows(Connection& conn);

// Opens a batch transaction unless one is open.
Result<void> open_batch_if_needed(WriterContext& ctx);

// The batch step of every run-scoped command: counts it and, at batch_size, refreshes the
// heartbeat, commits and opens the next batch.
Result<void> commit_batch_if_full(Connection& conn, WriterState& state, Counter& commits);

// Commits an open batch (heartbeat first while a run is active); nothing without one.
Result<void> commit_open_batch(WriterContext& ctx);

// Commits an open batch as it stands, without touching the run row (CommitRun has just closed it).
Result<void> commit_batch_as_is(WriterContext& ctx);

// Rolls an open batch back, ignoring a failure of the ROLLBACK itself.
void rollback_batch(WriterContext& ctx);

// After a failure: SQLite may have ended the transaction itself (a full disk, an I/O error), or
// kept it after a failed COMMIT; the state follows what the connection says.
void follow_connection(WriterContext& ctx);

// A run-scoped command's body: the batch opened if needed, `statements` run in it, then the
// batch step. A failure is returned with the batch left open and the command not counted.
template <class F>
auto batched(WriterContext& ctx, F&& statements) -> decltype(statements()) {
    if (auto opened = open_batch_if_needed(ctx); !opened.ok()) return std::move(opened).take_error();
    auto outcome = std::forward<F>(statements)();
    if (!outcome.ok()) {
        follow_connection(ctx);
        return outcome;
    }
    if (auto stepped = commit_batch_if_full(ctx.conn, ctx.state, ctx.commits); !stepped.ok())
        return std::move(stepped).take_error();
    return outcome;
}

} // namespace quillmark::storage::writer
