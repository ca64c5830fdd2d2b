// A write transaction on a plain connection (one outside the writer actor): begun immediately,
// rolled back unless committed, so a failure part-way leaves the index as it was.
#pragma once

#include <utility>

#include "storage/sqlite/sqlite.h"

namespace quillmark::storage {

class WriteTransaction {
public:
    static Result<WriteTransaction> begin(Connection& conn) {
        // Inside a caller's transaction the statements simply join it.
        if (conn.in_transaction()) return WriteTransaction(conn, false);
        QM_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
        return WriteTransaction(conn, true);
    }
    WriteTransaction(WriteTransaction&& other) noexcept
        : m_conn(other.m_conn), m_owned(std::exchange(other.m_owned, false)) {}
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    ~WriteTransaction() {
        if (m_owned) (void)m_conn.execute_batch("ROLLBACK");
    }
    Result<void> commit() {
        if (!m_owned) return base::ok();
        QM_TRY(m_conn.execute_batch("COMMIT"));
        m_owned = false;
        return base::ok();
    }

private:
    WriteTransaction(Connection& conn, bool owned) : m_conn(conn), m_owned(owned) {}
    Connection& m_conn;
    bool m_owned;
};

} // namespace quillmark::storage
