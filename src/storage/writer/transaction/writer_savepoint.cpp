// The savepoint of one writer command.
#include "storage/writer/transaction/writer_savepoint.h"

#include "storage/writer/transaction/transaction_facts.h"

namespace quillmark::storage::writer {

Result<void> run_cached(Connection& conn, std::string_view sql) {
    auto stmt = QM_TRY(conn.prepare_cached(sql));
    QM_TRY(stmt->execute());
    return base::ok();
}

Result<void> begin_savepoint(Connection& conn) { return run_cached(conn, "SAVEPOINT writer_command"); }

Result<void> release_savepoint(Connection& conn) { return run_cached(conn, "RELEASE writer_command"); }

void undo_savepoint(Connection& conn) {
    // SQLite does not call the rollback hook for ROLLBACK TO, so the facts are dropped here.
    // ROLLBACK TO also leaves the savepoint on the stack; the RELEASE after it takes it off.
    TransactionFacts::of(conn).forget_all();
    (void)run_cached(conn, "ROLLBACK TO writer_command");
    (void)run_cached(conn, "RELEASE writer_command");
}

} // namespace quillmark::storage::writer
