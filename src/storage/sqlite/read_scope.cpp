/*
 * Wraps reads in a deferred BEGIN, so the snapshot dates from the first read, and does nothing
 * inside an open transaction.
 */
#include "storage/sqlite/read_scope.h"

namespace quillmark::storage {

Result<ReadScope> ReadScope::open(Connection& conn) {
    if (conn.in_transaction()) return ReadScope(nullptr);
    QM_TRY(conn.execute_batch("BEGIN"));
    return ReadScope(&conn);
}

ReadScope::~ReadScope() {
    if (m_conn != nullptr && !m_conn->execute_batch("COMMIT").ok()) (void)m_conn->execute_batch("ROLLBACK");
}

} // namespace quillmark::storage
