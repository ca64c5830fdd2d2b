// BEGIN IMMEDIATE with the writer's busy retry.
#include "storage/retry/writer_retry.h"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "storage/writer/transaction/transaction_facts.h"

namespace quillmark::storage::retry {

namespace {

// Compares the primary result code; an error that did not come from SQLite yields no failure and
// so is not retried.
bool busy_or_locked(const base::Error& error) {
    const auto failure = sqlite_failure_of(error);
    return failure && (failure->code == SQLITE_BUSY || failure->code == SQLITE_LOCKED);
}

Result<void> begin_once(Connection& conn) {
    auto stmt = QM_TRY(conn.prepare_cached("BEGIN IMMEDIATE"));
    // A failed BEGIN returns here, before the facts are forgotten; they are dropped once the write
    // lock is held and no other writer can change the database.
    QM_TRY(stmt->execute());
    // Whatever was learned before this transaction may have been changed by another writer.
    writer::TransactionFacts::of(conn).forget_all();
    return base::ok();
}

} // namespace

Result<void> begin_immediate(Connection& conn, const RetryPolicy& policy) {
    return begin_immediate(conn, policy, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
}

Result<void> begin_immediate(Connection& conn, const RetryPolicy& policy, const Sleeper& sleep) {
    const std::uint32_t attempts = std::max<std::uint32_t>(policy.max_attempts, 1);
    std::chrono::milliseconds delay = policy.initial_delay;
    for (std::uint32_t attempt = 1;; ++attempt) {
        auto begun = begin_once(conn);
        // The last attempt returns its own error without pausing first.
        if (begun.ok() || !busy_or_locked(begun.error()) || attempt >= attempts) return begun;
        sleep(delay);
        // The default policy pauses 20, 40, 80 and 160 ms between its five attempts. The cap
        // applies from the second pause on.
        delay = std::min(delay * 2, policy.max_delay);
    }
}

} // namespace quillmark::storage::retry
